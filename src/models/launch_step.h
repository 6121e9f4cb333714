#pragma once

#include "models/launch_log.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

enum class LaunchStepStatus { pending, running, paused, completed, failed };

// How far a step that moves bytes has come: `done` of `total` bytes.
struct LaunchProgress {
    qint64 done = 0;
    qint64 total = 0;
    [[nodiscard]] bool operator==(const LaunchProgress&) const = default;
};

// One step of a launch as the views show it. The title identifies the step: a newer value with the same
// title replaces the older one in a site's step list.
struct LaunchStep {
    QString title;
    LaunchStepStatus status = LaunchStepStatus::pending;
    std::optional<QString> message;
    LaunchLog logs;
    QDateTime startTime = QDateTime::currentDateTime();
    std::optional<QDateTime> endTime;
    // Set while a step uploads (bytes sent of the step's total); the views show it as a progress bar.
    std::optional<LaunchProgress> progress;

    // Fields not given (or given as nullopt) keep their value.
    [[nodiscard]] LaunchStep copyWith(std::optional<LaunchStepStatus> newStatus = std::nullopt,
                                      std::optional<QString> newMessage = std::nullopt,
                                      std::optional<LaunchLog> newLogs = std::nullopt,
                                      std::optional<QDateTime> newEndTime = std::nullopt) const;
    [[nodiscard]] LaunchStep addLog(const QString& line) const;
    [[nodiscard]] LaunchStep addLogs(const QStringList& lines) const;
    // "Title (2.3s)" for a completed step, the title alone otherwise.
    [[nodiscard]] QString titleWithDuration() const;
};

struct LaunchResult {
    bool success = false;
    // Ended by a cancel (a stop, the window's close, a signal to the CLI, or a team choice the user
    // cancelled) before anything was published. Such an attempt is not a launch of the history's.
    bool cancelled = false;
    static LaunchResult succeeded() { return LaunchResult{true}; }
    static LaunchResult failure() { return LaunchResult{false}; }
};
