/*
 * Builds new step values from old ones: each method copies the whole step and changes only what it
 * is given, so older values held by the views stay as they were. The copied log shares its stored
 * lines through LaunchLog.
 */
#include "models/launch_step.h"

LaunchStep LaunchStep::copyWith(std::optional<LaunchStepStatus> newStatus, std::optional<QString> newMessage,
                                std::optional<LaunchLog> newLogs, std::optional<QDateTime> newEndTime) const {
    LaunchStep copy = *this;
    if (newStatus) {
        copy.status = *newStatus;
    }
    if (newMessage) {
        copy.message = std::move(newMessage);
    }
    if (newLogs) {
        copy.logs = std::move(*newLogs);
    }
    if (newEndTime) {
        copy.endTime = std::move(newEndTime);
    }
    return copy;
}

LaunchStep LaunchStep::addLog(const QString& line) const {
    LaunchStep copy = *this;
    copy.logs.append(line);
    return copy;
}

LaunchStep LaunchStep::addLogs(const QStringList& lines) const {
    LaunchStep copy = *this;
    copy.logs.append(lines);
    return copy;
}

QString LaunchStep::titleWithDuration() const {
    if (status != LaunchStepStatus::completed) {
        return title;
    }
    // A completed step with no end time is measured up to now.
    const QDateTime end = endTime.value_or(QDateTime::currentDateTime());
    const qint64 millis = startTime.msecsTo(end);
    // 2345 ms prints with one decimal as "Title (2.3s)".
    return title + QStringLiteral(" (") + QString::number(static_cast<double>(millis) / 1000.0, 'f', 1) +
           QStringLiteral("s)");
}
