#include "platform/tree_supervisor.h"

#if defined(Q_OS_LINUX)

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Everything here runs in a forked child of a multi-threaded program that never execs: no allocation, no
// locks, no stdio; plain system calls on stack buffers only.
namespace TreeSupervisor {
namespace {

// How long the supervisor waits between two rounds of kills when a child does not die at once (it may be
// one that cannot be killed by us, such as a set-user-ID program, and is waited for).
constexpr int endRoundMs = 50;

// The number at the start of `text` up to `end`, or -1 when there is none.
long leadingNumber(const char* text, const char* end) {
    long value = -1;
    for (; text < end && *text >= '0' && *text <= '9'; ++text) {
        value = (value < 0 ? 0 : value * 10) + (*text - '0');
    }
    return value;
}

// The parent of the process whose /proc entry is `name`, or -1 when it is gone or a zombie (which only waits
// to be reaped). The fields after the command name of /proc/<pid>/stat are "state ppid ..."; the name may
// hold spaces and parentheses, so reading starts after the last ")".
long livingParentOf(const char* name) {
    char path[64] = "/proc/";
    std::size_t length = std::strlen(path);
    for (const char* c = name; *c != '\0' && length < sizeof(path) - 6; ++c) {
        path[length++] = *c;
    }
    std::memcpy(path + length, "/stat", 6);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char line[512];
    const ssize_t size = ::read(fd, line, sizeof(line));
    ::close(fd);
    if (size <= 0) {
        return -1;
    }
    const char* end = line + size;
    const char* close = nullptr;
    for (const char* c = line; c < end; ++c) {
        if (*c == ')') {
            close = c;
        }
    }
    if (close == nullptr || end - close < 5) {
        return -1;
    }
    const char state = close[2];
    if (state == 'Z' || state == 'X') {
        return -1;
    }
    return leadingNumber(close + 4, end);
}

// Sends SIGKILL to every living child of `self`. Its grandchildren become its children when their parent dies
// (it is their subreaper), so rounds of this reach the whole tree, top down.
void killChildren(pid_t self) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(8) char entries[4096];
    while (true) {
        const long size = ::syscall(SYS_getdents64, dir, entries, sizeof(entries));
        if (size <= 0) {
            break;
        }
        // A linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), then the name.
        for (long at = 0; at < size;) {
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, entries + at + 16, sizeof(recordLength));
            const char* name = entries + at + 19;
            if (*name >= '0' && *name <= '9' && livingParentOf(name) == self) {
                const long pid = leadingNumber(name, name + std::strlen(name));
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
            at += recordLength;
        }
    }
    ::close(dir);
}

struct TaskEnd {
    pid_t task = 0;
    bool ended = false;
    int status = 0;
};

// Reaps every child that has ended, noting the task's status. Returns false once no child is left at all.
bool reapEnded(TaskEnd& end) {
    while (true) {
        int status = 0;
        const long reaped = ::syscall(SYS_wait4, -1, &status, WNOHANG | __WALL, nullptr);
        if (reaped > 0) {
            if (reaped == end.task) {
                end.ended = true;
                end.status = status;
            }
            continue;
        }
        if (reaped == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false; // ECHILD
        }
    }
}

// Takes the pending signals of `set`; returns whether SIGTERM was among them.
bool takeSignals(const sigset_t& set) {
    bool terminate = false;
    const timespec now{0, 0};
    int taken = 0;
    while ((taken = ::sigtimedwait(&set, nullptr, &now)) > 0) {
        terminate = terminate || taken == SIGTERM;
    }
    return terminate;
}

// Ends the task as QProcess expects to see it: its exit code, or death by its signal (without a core file).
[[noreturn]] void exitLike(int status) {
    if (WIFSIGNALED(status)) {
        const int signalNumber = WTERMSIG(status);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(signalNumber, &byDefault, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signalNumber);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), signalNumber);
        ::_exit(128 + signalNumber); // a signal whose default is not to end the process
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Keeps only the lifeline, as descriptor 0: the supervisor must hold neither the task's output pipe (its
// reader would wait for the supervisor) nor QProcess's start-up pipe (QProcess learns of the start when the
// task's exec closes the last copy), nor the lifeline's write end.
int keepOnlyLifeline(int lifeline) {
    int first = 0;
    if (lifeline >= 0) {
        if (lifeline != 0) {
            ::dup2(lifeline, 0);
        }
        first = 1;
    }
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) != 0) {
        for (int fd = first; fd < 65536; ++fd) {
            ::close(fd);
        }
    }
    return lifeline >= 0 ? 0 : -1;
}

[[noreturn]] void supervise(pid_t self, pid_t task, int lifelineReadEnd, const sigset_t& set) {
    const int lifeline = keepOnlyLifeline(lifelineReadEnd);
    // Nor the project's folder: the supervisor is no process of the project's own.
    [[maybe_unused]] const int moved = ::chdir("/");

    // Readable while one of the signals is pending; they are taken with sigtimedwait. Without it the loop
    // looks every few milliseconds.
    const int signals = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

    TaskEnd end{task};
    bool stopping = false;
    while (!end.ended && !stopping) {
        pollfd watched[2] = {{signals, POLLIN, 0}, {lifeline, POLLIN, 0}};
        const int ready = ::poll(watched, 2, signals >= 0 ? -1 : endRoundMs);
        stopping = takeSignals(set);
        if (!reapEnded(end)) {
            break;
        }
        // The program is gone: the lifeline's write end was closed.
        stopping = stopping || (ready > 0 && watched[1].revents != 0);
    }

    while (true) {
        killChildren(self);
        if (!reapEnded(end)) {
            break;
        }
        pollfd watched{signals, POLLIN, 0};
        ::poll(&watched, signals >= 0 ? 1 : 0, endRoundMs);
        takeSignals(set);
    }
    // Without the task's own status (it could not be reaped), the wait status of a death by SIGKILL.
    exitLike(end.ended ? end.status : SIGKILL);
}

} // namespace

void splitOff(int lifelineReadEnd) {
    // Blocked from before the fork: a stop sent as soon as the task runs must not meet the handlers this
    // process inherited from the program.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    // The program's own handlers (copied by the fork) have no business here, and an ignored SIGCHLD would
    // reap the task before its status could be taken.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &byDefault, nullptr);
    ::sigaction(SIGTERM, &byDefault, nullptr);
    // Before the fork too, so that no orphan of the task can slip past to init.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = ::getpid();
    // The raw call: fork()'s wrapper would run the handlers registered for forks in a child of a
    // multi-threaded program, which may wait for locks that no thread will ever release here.
    const long forked = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (forked == 0) {
        // The task, about to exec. Should its supervisor be killed outright, it goes too.
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) {
            ::_exit(127);
        }
        return;
    }
    if (forked < 0) {
        // An unsupervised task could outlive this program: it is not started.
        static constexpr char message[] = "Could not start the process that supervises the task\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
        ::_exit(127);
    }
    supervise(self, static_cast<pid_t>(forked), lifelineReadEnd, set);
}

} // namespace TreeSupervisor

#endif
