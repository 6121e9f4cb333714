/*
 * Runs OpenSSH's sftp program as a child process, with a batch read from standard input.
 * `arguments` mirrors the SshSession's login: port, user, known_hosts file, key file and time
 * limit, with every interactive prompt turned off. `quoted` makes a path fit a batch line. `run`
 * feeds the lines, watches the child, and turns its failure, silence or cancellation into
 * exceptions. `run` blocks the calling thread until sftp exits.
 */
#include "net/sftp_batch.h"

#include "net/ssh_session.h"
#include "utils/errors.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace SftpBatch {

namespace {

// sftp reads a batch line into 2048 bytes and an argument into 1024.
constexpr qsizetype maxArgumentBytes = 900;

QString program() {
    return QStandardPaths::findExecutable(QStringLiteral("sftp"));
}

QStringList arguments(const SshSession& login) {
    const SshSession::Options& options = login.options();
    const QString seconds = QString::number(options.timeout.count());
    // ~/.ssh/config is passed when it exists and "none" otherwise; with -F in either case, sftp
    // skips the system-wide client configuration.
    const QString config = QDir(QDir::homePath()).filePath(QStringLiteral(".ssh/config"));
    // "-b -" reads the batch from standard input, and BatchMode=yes makes any prompt fail instead
    // of waiting. ServerAliveInterval equal to the time limit, with a count of 1, drops the
    // connection after one unanswered probe.
    QStringList list{QStringLiteral("-q"),
                     QStringLiteral("-b"),
                     QStringLiteral("-"),
                     QStringLiteral("-F"),
                     QFileInfo::exists(config) ? config : QStringLiteral("none"),
                     QStringLiteral("-P"),
                     QString::number(options.port),
                     QStringLiteral("-o"),
                     QStringLiteral("BatchMode=yes"),
                     QStringLiteral("-o"),
                     QStringLiteral("StrictHostKeyChecking=yes"),
                     QStringLiteral("-o"),
                     QStringLiteral("UserKnownHostsFile=") + login.knownHostsFile(),
                     QStringLiteral("-o"),
                     QStringLiteral("ConnectTimeout=") + seconds,
                     QStringLiteral("-o"),
                     QStringLiteral("ServerAliveInterval=") + seconds,
                     QStringLiteral("-o"),
                     QStringLiteral("ServerAliveCountMax=1"),
                     QStringLiteral("-o"),
                     QStringLiteral("PasswordAuthentication=no"),
                     QStringLiteral("-o"),
                     QStringLiteral("KbdInteractiveAuthentication=no"),
                     QStringLiteral("-o"),
                     QStringLiteral("LogLevel=ERROR")};
    // With a key file, the agent is shut out (IdentitiesOnly, IdentityAgent=none), so sftp logs in
    // with the same key the session used. Without one, sftp uses the agent.
    if (login.keyFile()) {
        list << QStringLiteral("-i") << *login.keyFile() << QStringLiteral("-o")
             << QStringLiteral("IdentitiesOnly=yes") << QStringLiteral("-o")
             << QStringLiteral("IdentityAgent=none");
    }
    // An IPv6 host goes in brackets so that its colons are not read as part of the destination's
    // syntax.
    const QString host = options.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + options.host + QLatin1Char(']')
                             : options.host;
    list << (options.user.isEmpty() ? host : options.user + QLatin1Char('@') + host);
    return list;
}

} // namespace

bool available() {
    return !program().isEmpty();
}

// A path is refused rather than escaped; one with spaces, such as "/a b/c", comes back as "\"/a
// b/c\"".
std::optional<QString> quoted(const QString& path) {
    for (const QChar each : path) {
        if (each == QLatin1Char('"') || each == QLatin1Char('\\') || each.unicode() < 0x20 ||
            each.unicode() == 0x7f) {
            return std::nullopt;
        }
    }
    // Bytes are counted in UTF-8 because sftp's limits are in bytes: 300 three-byte characters
    // already reach 900.
    if (path.toUtf8().size() > maxArgumentBytes) {
        return std::nullopt;
    }
    return QLatin1Char('"') + path + QLatin1Char('"');
}

void run(const SshSession& login, const QStringList& lines, const std::function<bool()>& cancelled) {
    const QString sftp = program();
    if (sftp.isEmpty()) {
        throw Exception(QStringLiteral("OpenSSH's sftp program is not installed (it is in the openssh-client "
                                       "package)"));
    }
    QProcess process;
    process.setProgram(sftp);
    process.setArguments(arguments(login));
    process.start();
    if (!process.waitForStarted(10000)) {
        throw Exception(QStringLiteral("Cannot start %1: %2").arg(sftp, process.errorString()));
    }
    // All lines are written at once and the write channel is closed, so sftp sees the end of input
    // after the last command and exits.
    process.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    process.closeWriteChannel();
    const auto limit = std::chrono::milliseconds(login.options().timeout);
    // The quiet deadline starts here and is reset whenever sftp prints, which it does as it takes
    // up each command.
    QDeadlineTimer quiet(limit);
    // sftp echoes each command as it takes it up: a sign of life, so the limit is per command.
    while (!process.waitForFinished(50)) {
        // Standard output is drained on each poll; besides resetting the deadline, this keeps the
        // pipe from filling.
        if (!process.readAllStandardOutput().isEmpty()) {
            quiet.setRemainingTime(limit);
        }
        const bool stop = cancelled && cancelled();
        if (stop || quiet.hasExpired()) {
            // The child is killed and then briefly waited for, so it is reaped before the
            // exception leaves this frame.
            process.kill();
            process.waitForFinished(5000);
            if (stop) {
                throw Exception(QStringLiteral("Launch cancelled"));
            }
            throw TimeoutException(QStringLiteral("No answer from %1 within %2 s")
                                       .arg(login.serverName())
                                       .arg(login.options().timeout.count()));
        }
    }
    // A crash or a nonzero exit, which is what a failed batch command gives, becomes an Exception
    // with sftp's standard error, or with the exit code when it said nothing.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
        throw Exception(
            QStringLiteral("OpenSSH's sftp failed on %1: %2")
                .arg(login.serverName(),
                     said.isEmpty() ? QStringLiteral("exit code %1").arg(process.exitCode()) : said));
    }
}

} // namespace SftpBatch
