#pragma once

// The steps of a launch (and of a roll back, which publishes an earlier bundle again) as they are reported,
// and the steps both share. Internal to the launch_service*.cpp files.

#include "services/launch_service_p.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <optional>

namespace LaunchServiceDetail {

// One launch's current step and how it reports it. Each change makes a new step value and reports it.
class LaunchRun {
public:
    explicit LaunchRun(LaunchService::StepCallback onStepUpdate)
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

    LaunchService::StepCallback m_onStepUpdate;
    std::optional<LaunchStep> m_current;
    QElapsedTimer m_progressClock;
};

using RunPtr = std::shared_ptr<LaunchRun>;

// The message of a step ended by a cancellation.
[[nodiscard]] QString cancelledMessage();

// The step "Discovering protocol"; none when the launch was cancelled meanwhile (the step then failed).
QCoro::Task<std::optional<DiscoveryResult>> discoveryStep(StatePtr state, RunPtr run, QString key,
                                                          QString service);

// What "/suggest" answered, and the team the launch goes on with.
struct Suggestion {
    SuggestResponse response;
    std::optional<QString> teamId;
};
// The step "Suggesting bundle": "/suggest" with the bundle hash, and the team question when the domain
// belongs to a team. Leaves the step open for the caller to complete. None when the step failed (cancelled,
// no team chosen, the team refused).
QCoro::Task<std::optional<Suggestion>> suggestionStep(StatePtr state, RunPtr run, QString key,
                                                      DiscoveryResult discovery, QString apiKey,
                                                      QString domain, QByteArray bundleHash,
                                                      LaunchService::TeamSelectionCallback onTeamSelection);

// The step "Finalizing launch" for a bundle the service holds; whether it succeeded.
QCoro::Task<bool> finalizeStep(StatePtr state, RunPtr run, QString key, QString apiBase, QString apiKey,
                               QString domain, QByteArray bundleHash, std::optional<QString> teamId);

// Runs a sequence under the launch's key (its cancellation flag exists meanwhile) and never fails: an error
// fails the open step. At the end `onFigures` gets the run's figures.
QCoro::Task<LaunchResult> runGuarded(StatePtr state, QString key, RunPtr run,
                                     std::function<QCoro::Task<LaunchResult>()> sequence,
                                     LaunchService::FiguresCallback onFigures);

} // namespace LaunchServiceDetail
