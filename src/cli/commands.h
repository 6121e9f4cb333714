#pragma once

#include "models/project.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

// The publisher's commands. Each yields the process's exit code: 0 success, 1 failure, 2 wrong usage,
// 130 interrupted (128 + the signal for the other ends: 129 SIGHUP, 143 SIGTERM).
namespace CliCommands {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;
inline constexpr int exitInterrupted = 130;

// The exit code of a command ended by `signalNumber` (SIGINT, SIGTERM, SIGHUP): 128 + the number, as shells
// report it, so Ctrl-C gives exitInterrupted.
[[nodiscard]] constexpr int exitCodeForSignal(int signalNumber) {
    return 128 + signalNumber;
}

// The synopsis of `command` ("launch", "history", "rollback") as the usage text and the manual page give it.
[[nodiscard]] QString commandUsage(const QString& command);

// A launch target and its project, as the project folder's package.json names them.
struct CliTarget {
    Project project;
    Site site;
};
// Reads the project in `projectFolder` and finds its launch target `siteName`; prints why and yields none
// when either fails.
QCoro::Task<std::optional<CliTarget>> readTarget(QString projectFolder, QString siteName);

// What a launch or roll back takes besides its target: `--team ID` answers the team question,
// `--accept-host-key SHA256:...` trusts a server's host key that the known hosts do not hold yet (only that
// one: any other is refused, its fingerprint printed).
struct LaunchOptions {
    std::optional<QString> teamId;
    std::optional<QString> acceptedHostKey;
};
// Reads the options after the positional arguments; false when any is unknown, repeated or without its value.
[[nodiscard]] bool parseLaunchOptions(const QStringList& options, LaunchOptions* into);

// Publishes the launch target `siteName` of the project in `projectFolder` and records it in the launch
// history. With `rollbackId`, publishes that earlier successful launch of the target again instead.
QCoro::Task<int> launch(QString projectFolder, QString siteName, LaunchOptions options,
                        std::optional<qint64> rollbackId = std::nullopt);
// Prints the bundle hash, the number of files and of distinct parts, and the total bytes of `folder`.
QCoro::Task<int> bundle(QString folder);
// Gets an API key for `service` through the browser approval flow and stores it in the credential store.
// Prints the approval address and the request id, never the key.
QCoro::Task<int> requestKey(QString service);

// Prints the names of the launch targets of the project in `projectFolder`, one a line, for the shell's
// completion (the hidden `--list-sites <folder>`); prints nothing when the folder holds no readable project.
QCoro::Task<int> listSites(QString projectFolder);

// Runs the command line `arguments` (without the program name): a command, --help or --version.
QCoro::Task<int> run(QStringList arguments);

[[nodiscard]] QString usage();
[[nodiscard]] QString version();

} // namespace CliCommands
