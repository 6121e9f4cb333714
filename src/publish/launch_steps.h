#pragma once

#include "models/launch_figures.h"
#include "models/launch_step.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <optional>

// One launch's steps as they are reported: its current step and how it reports it. Each change makes a new
// step value and reports it.
class LaunchSteps {
public:
    using StepCallback = std::function<void(LaunchStep)>;

    explicit LaunchSteps(StepCallback onStepUpdate)
        : m_onStepUpdate(std::move(onStepUpdate)) {}

    void start(const QString& title, std::optional<QString> message = std::nullopt) {
        LaunchStep step;
        step.title = title;
        step.status = LaunchStepStatus::running;
        step.message = std::move(message);
        step.startTime = QDateTime::currentDateTime();
        report(std::move(step));
    }
    void log(const QString& line) {
        if (m_current) {
            report(m_current->addLog(line));
        }
    }
    // Several lines as one change: an answer with thousands of messages is one report, not thousands.
    void log(const QStringList& lines) {
        if (m_current && !lines.isEmpty()) {
            report(m_current->addLogs(lines));
        }
    }
    // Reports the current step again with how far its upload has come. At most about ten values a second
    // (the final one always): a fast link would otherwise report thousands of step values. Never backwards.
    void progress(qint64 done, qint64 total) {
        if (!m_current || m_current->status != LaunchStepStatus::running) {
            return;
        }
        if (m_current->progress && done <= m_current->progress->done) {
            return;
        }
        if (done < total && m_progressClock.isValid() && m_progressClock.elapsed() < progressInterval) {
            return;
        }
        m_progressClock.start();
        LaunchStep step = *m_current;
        step.progress = LaunchProgress{done, total};
        report(std::move(step));
    }
    // The step's end also ends its progress.
    void complete(std::optional<QString> message = std::nullopt) {
        LaunchStep step = m_current->copyWith(LaunchStepStatus::completed, std::move(message), std::nullopt,
                                              QDateTime::currentDateTime());
        step.progress.reset();
        report(std::move(step));
    }
    // `lines` join the step's log in the same report, so a reader sees them after the failure.
    void fail(const QString& message, const QStringList& lines = {}) {
        LaunchStep step = m_current->copyWith(LaunchStepStatus::failed, message);
        if (!lines.isEmpty()) {
            step = step.addLogs(lines);
        }
        step.progress.reset();
        report(std::move(step));
    }
    void pause(const QString& message) { report(m_current->copyWith(LaunchStepStatus::paused, message)); }
    void resume() {
        // Built field by field: copyWith keeps a message, and resuming must drop it.
        LaunchStep step;
        step.title = m_current->title;
        step.status = LaunchStepStatus::running;
        step.logs = m_current->logs;
        step.startTime = m_current->startTime;
        step.endTime = m_current->endTime;
        report(std::move(step));
    }
    // What the launch sent and published so far; handed over when it ends.
    LaunchFigures figures;

    // Whether a failure can still be shown on the current step.
    [[nodiscard]] bool hasOpenStep() const {
        return m_current && (m_current->status == LaunchStepStatus::running ||
                             m_current->status == LaunchStepStatus::paused);
    }

private:
    static constexpr qint64 progressInterval = 100; // ms

    void report(LaunchStep step) {
        if (!m_current || m_current->title != step.title) {
            m_progressClock.invalidate();
        }
        m_current = std::move(step);
        if (m_onStepUpdate) {
            m_onStepUpdate(*m_current);
        }
    }

    StepCallback m_onStepUpdate;
    std::optional<LaunchStep> m_current;
    QElapsedTimer m_progressClock;
};
