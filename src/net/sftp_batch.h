#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class SshSession;

// OpenSSH's own sftp program in batch mode, for the two requests of OpenSSH's SFTP server that libssh 0.10
// cannot send: a hard link (hardlink@openssh.com: `ln`) and a rename over an existing path
// (posix-rename@openssh.com: `rename`). It speaks SFTP only, as we do, so SFTP-only accounts take it too.
// It logs in as the session did (the same key file, or the agent) and trusts only the host keys of the same
// known_hosts file, which the session has checked (or recorded) just before.
namespace SftpBatch {

// Whether the sftp program is there.
[[nodiscard]] bool available();

// `path` as one argument of a batch line; none when a batch line cannot carry it (a quote, a backslash, a
// line break, or a length past what sftp reads in one line).
[[nodiscard]] std::optional<QString> quoted(const QString& path);

// Runs `lines` (one command each) on the session's server, stopping at the first that fails. Throws
// Exception with sftp's own words when one fails, TimeoutException when it gives no sign of life within the
// session's time limit, Exception "Launch cancelled" (the program stopped) when `cancelled` says so.
void run(const SshSession& login, const QStringList& lines, const std::function<bool()>& cancelled);

} // namespace SftpBatch
