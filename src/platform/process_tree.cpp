#include "platform/process_tree.h"

#include "utils/errors.h"

#if defined(Q_OS_LINUX)
#include <QDir>
#include <QFile>
#endif

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ProcessTree {

void prepare(QProcess& process) {
#if defined(Q_OS_UNIX)
    // Runs in the forked child before exec: only async-signal-safe calls here.
    process.setChildProcessModifier([] {
        ::setsid();
#if defined(F_SETPIPE_SZ)
        // A chatty child writes its output in many small pieces; a larger pipe lets it go on writing while
        // the event loop is busy elsewhere instead of blocking on a full 64 KiB pipe. Refusals are harmless.
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
        ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    });
#else
    Q_UNUSED(process);
#endif
}

bool killTree(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
#if defined(Q_OS_WIN)
    // taskkill walks the tree itself; it is started here and left to finish on its own, the caller then waits
    // for the task's own exit.
    return QProcess::startDetached(
        QStringLiteral("taskkill"),
        {QStringLiteral("/F"), QStringLiteral("/T"), QStringLiteral("/PID"), QString::number(pid)});
#else
    // The child called setsid(), so its process group id is its pid and every descendant that did not leave
    // the group on purpose is in it.
    return ::kill(static_cast<pid_t>(-pid), SIGKILL) == 0;
#endif
}

#if defined(Q_OS_LINUX)
namespace {

// Whether /proc lists a living (not zombie) process in `group`. The fields after the command name of
// /proc/<pid>/stat are "state ppid pgrp ..."; the name may hold spaces and parentheses, so reading starts
// after the last ")".
bool hasLivingMember(qint64 group) {
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isNumber = false;
        entry.toLongLong(&isNumber);
        if (!isNumber) {
            continue;
        }
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly)) {
            continue; // gone meanwhile
        }
        const QByteArray line = file.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0) {
            continue;
        }
        const QList<QByteArray> fields = line.mid(end + 2).split(' ');
        if (fields.size() < 3 || fields[2].toLongLong() != group) {
            continue;
        }
        const char state = fields[0].isEmpty() ? 'X' : fields[0][0];
        if (state != 'Z' && state != 'X') {
            return true;
        }
        // A killed multi-threaded process shows its main thread as a zombie while its other threads are
        // still ending; until the last of them is gone its open files (a server's listening socket) stay
        // open, so it still counts as living.
        if (QDir(QStringLiteral("/proc/") + entry + QStringLiteral("/task"))
                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                .size() > 1) {
            return true;
        }
    }
    return false;
}

} // namespace
#endif

bool isTreeAlive(qint64 pid) {
    if (pid <= 0) {
        return false;
    }
#if defined(Q_OS_WIN)
    return false;
#else
    // Signal 0 only asks whether the group has members; zombies count as members for it.
    if (::kill(static_cast<pid_t>(-pid), 0) != 0 && errno == ESRCH) {
        return false;
    }
#if defined(Q_OS_LINUX)
    return hasLivingMember(pid);
#else
    return true;
#endif
#endif
}

void killProcess(qint64 pid) {
    if (pid <= 0) {
        return;
    }
#if defined(Q_OS_WIN)
    QProcess::startDetached(QStringLiteral("taskkill"),
                            {QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)});
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

void openFolder(const QString& path) {
#if defined(Q_OS_WIN)
    const QString program = QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    QProcess process;
    process.setProgram(program);
    process.setArguments({path});
    if (!process.startDetached()) {
        throw Exception(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    }
}

} // namespace ProcessTree
