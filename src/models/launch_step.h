#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

enum class LaunchStepStatus { pending, running, paused, completed, failed };

// One step of a launch as the views show it. The title identifies the step: a newer value with the same
// title replaces the older one in a site's step list.
struct LaunchStep {
    QString title;
    LaunchStepStatus status = LaunchStepStatus::pending;
    std::optional<QString> message;
    QStringList logs;
    QDateTime startTime = QDateTime::currentDateTime();
    std::optional<QDateTime> endTime;

    // Fields not given (or given as nullopt) keep their value.
    [[nodiscard]] LaunchStep copyWith(std::optional<LaunchStepStatus> newStatus = std::nullopt,
                                      std::optional<QString> newMessage = std::nullopt,
                                      std::optional<QStringList> newLogs = std::nullopt,
                                      std::optional<QDateTime> newEndTime = std::nullopt) const;
    [[nodiscard]] LaunchStep addLog(const QString& line) const;
    // "Title (2.3s)" for a completed step, the title alone otherwise.
    [[nodiscard]] QString titleWithDuration() const;
};

struct LaunchResult {
    bool success = false;
    static LaunchResult succeeded() { return LaunchResult{true}; }
    static LaunchResult failure() { return LaunchResult{false}; }
};
