#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

// The publisher's commands. Each yields the process's exit code: 0 success, 1 failure, 130 interrupted.
namespace CliCommands {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitInterrupted = 130;

// Publishes the launch target `siteName` of the project in `projectFolder`.
QCoro::Task<int> launch(QString projectFolder, QString siteName, std::optional<QString> teamId);
// Prints the bundle hash, the number of files and of distinct parts, and the total bytes of `folder`.
QCoro::Task<int> bundle(QString folder);

[[nodiscard]] QString usage();

} // namespace CliCommands
