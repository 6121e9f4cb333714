#include "platform/process_tree.h"

#include "platform/desktop_openers.h"
#include "platform/task_supervisor.h"
#include "utils/errors.h"

#if defined(Q_OS_LINUX)
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#endif

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace ProcessTree {

#if defined(Q_OS_UNIX)
namespace {

// A pipe whose write end only this process holds (close-on-exec, so no started program inherits it) and never
// writes to. However this process ends, a crash and SIGKILL included, the system closes that end, and whoever
// reads the other end sees the pipe's end: the signal that this process is gone.
struct Lifeline {
    int readEnd = -1;
    int writeEnd = -1;
};

Lifeline lifeline() {
    static const Lifeline line = [] {
        int ends[2];
        if (::pipe(ends) != 0) {
            return Lifeline{};
        }
        ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
        return Lifeline{ends[0], ends[1]};
    }();
    return line;
}

// Closes every descriptor but `keep`, which becomes 0: the guard must not hold the task's output pipes or the
// write end of the lifeline open.
void keepOnly(int keep) {
    if (keep != 0) {
        ::dup2(keep, 0);
    }
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, 1U, ~0U, 0U) == 0) {
        return;
    }
#endif
    for (int fd = 1; fd < 65536; ++fd) {
        ::close(fd);
    }
}

// Runs in the task's forked child before exec, so only async-signal-safe calls. Splits off a guard process
// in the task's new process group that waits for this program's end and then kills the group: the task and
// everything it started end with the program even when it could not clean up (SIGKILL, a crash). The guard
// ends with the task itself (its parent), so a finished task leaves nothing behind.
void startGuard(Lifeline line) {
    const pid_t task = ::getpid();
#if defined(Q_OS_LINUX)
    // The raw call: fork()'s wrapper would run the handlers registered for forks in a child of a
    // multi-threaded program, which may wait for locks that no thread will ever release here.
    const long forked = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#else
    const pid_t forked = ::fork();
#endif
    if (forked != 0) {
        return; // the task, which goes on to its exec (or no guard could be made)
    }
#if defined(Q_OS_LINUX)
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != task) {
        ::_exit(0); // the task has already ended
    }
    keepOnly(line.readEnd);
    // Nor the project's folder: the guard is no process of the project's own. Where that fails it still
    // guards, from the folder.
    [[maybe_unused]] const int moved = ::chdir("/");
    while (true) {
        pollfd watched{0, POLLIN, 0};
        // The wake-up each second serves systems without a parent-death signal: there the guard looks for
        // its task's end itself.
        const int ready = ::poll(&watched, 1, 1000);
        if (ready > 0) {
            break; // the program is gone: the lifeline's write end was closed
        }
        if (ready < 0 && errno != EINTR) {
            ::_exit(0);
        }
        if (::getppid() != task) {
            ::_exit(0);
        }
    }
    ::kill(0, SIGKILL); // the whole group, this guard included
    ::_exit(0);
}

} // namespace
#endif

#if defined(Q_OS_WIN)
namespace {

// One job for every task of this program, killing its processes when its last handle closes: the program
// holds that handle until it ends, however it ends.
HANDLE taskJob() {
    static const HANDLE job = [] {
        HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        }
        return created;
    }();
    return job;
}

} // namespace
#endif

TreeRoot prepare(QProcess& process, int outputFd, int reportFd) {
#if defined(Q_OS_UNIX)
    const Lifeline line = lifeline();
#if defined(Q_OS_LINUX)
    const std::optional<QString> supervisor =
        reportFd >= 0 && line.readEnd >= 0 ? TaskSupervisor::program() : std::nullopt;
    if (supervisor) {
        // A name without a slash is looked up in this program's PATH, as QProcess does.
        QString program = process.program();
        if (!program.contains(QLatin1Char('/'))) {
            if (const QString found = QStandardPaths::findExecutable(program); !found.isEmpty()) {
                program = found;
            }
        }
        process.setArguments(QStringList{QString::number(line.readEnd), QString::number(reportFd), program} +
                             process.arguments());
        process.setProgram(*supervisor);
        // Runs in the forked child before exec: only async-signal-safe calls here. The supervisor inherits
        // the lifeline and the report's end; it keeps both from the program.
        process.setChildProcessModifier([line, outputFd, reportFd] {
            ::setsid();
            if (outputFd >= 0) {
                ::dup2(outputFd, STDOUT_FILENO);
                ::dup2(outputFd, STDERR_FILENO);
            }
            ::fcntl(line.readEnd, F_SETFD, 0);
            ::fcntl(reportFd, F_SETFD, 0);
        });
        return TreeRoot::Supervisor;
    }
#else
    Q_UNUSED(reportFd);
#endif
    // Runs in the forked child before exec: only async-signal-safe calls here.
    process.setChildProcessModifier([line, outputFd] {
        ::setsid();
        if (outputFd >= 0) {
            ::dup2(outputFd, STDOUT_FILENO);
            ::dup2(outputFd, STDERR_FILENO);
        }
        if (line.readEnd >= 0) {
            startGuard(line);
        }
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(outputFd);
    Q_UNUSED(reportFd);
#endif
    return TreeRoot::Group;
}

void bindToProgram(qint64 pid) {
#if defined(Q_OS_WIN)
    const HANDLE job = taskJob();
    if (job == nullptr || pid <= 0) {
        return;
    }
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process != nullptr) {
        // Processes the task starts from now on join the job with it.
        ::AssignProcessToJobObject(job, process);
        ::CloseHandle(process);
    }
#else
    // The guard that prepare() starts in the task's group does this job.
    Q_UNUSED(pid);
#endif
}

bool killTree(qint64 pid, TreeRoot root) {
    if (pid <= 0) {
        return false;
    }
#if defined(Q_OS_UNIX)
    if (root == TreeRoot::Supervisor) {
        // Asked to, the supervisor kills every process of the task, those that left the process group
        // included, and then ends like the task did. Killing the group instead would kill the supervisor too,
        // and hand what left the group to init.
        return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
    }
#else
    Q_UNUSED(root);
#endif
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
    // The system's own "execv: No such file or directory" does not tell a person what to install.
    if (const std::optional<QString> missing = DesktopOpeners::missingFolderOpener()) {
        throw Exception(*missing);
    }
    const QString program = DesktopOpeners::folderOpener();
    QProcess process;
    process.setProgram(program);
    process.setArguments({path});
    if (!process.startDetached()) {
        throw Exception(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    }
}

} // namespace ProcessTree
