#pragma once

#include "models/launch_history_entry.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class LaunchHistory;

// The command line's view of the launch history: "history" lists a target's launches, "launch ... --dry-run"
// says what a launch would change without sending anything, "rollback" publishes an earlier launch again.
namespace HistoryCommands {

// Whether `arguments` call one of these commands.
[[nodiscard]] bool handles(const QStringList& arguments);
// Runs one of them; the exit code as for "launch".
QCoro::Task<int> run(QStringList arguments);

// The entry `id` when it is a successful launch of `target`; prints why and yields none otherwise.
QCoro::Task<std::optional<LaunchHistoryEntry>> rollbackSource(std::shared_ptr<LaunchHistory> history,
                                                              QString target, qint64 id);
// Prints the history's notice of a damaged database set aside, if it has one, on standard error.
void printNotice(LaunchHistory& history);

} // namespace HistoryCommands
