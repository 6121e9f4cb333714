// master-vorn-task-supervisor LIFELINE REPORT PROGRAM [ARGUMENT]...
//
// The process that stands between Master Vorn and a task's program (Linux). It marks itself a child
// subreaper, starts the program, and stays behind as its parent. Every process the program starts,
// double-forked, detached, or moved to a session or process group of its own, remains its descendant: an
// orphan is handed to the nearest subreaper up its line of parents, which is this one. It ends all of them
// with SIGKILL, and then exits the way the program did, when
// - the program exits (what a task left behind does not outlive it, as a CI runner ends what a job left),
// - it gets SIGTERM, SIGINT, SIGHUP or SIGQUIT (the stop), or
// - Master Vorn is gone however it ended (SIGKILL included): LIFELINE is the read end of a pipe whose write
//   end only Master Vorn holds, so it reads as ended once Master Vorn is.
// A program the task merely talked to (a browser already running, asked by the desktop's opener to show a
// page) was never forked from the task, so it is no descendant and is never touched.
//
// REPORT is the write end of a pipe on which the start is reported once: "S" when PROGRAM runs, or "F"
// followed by the reason it could not be started (the supervisor then exits with 127).
//
// It is a program of its own, not code in the child that starts the task, because that child shares the
// memory of a multi-threaded program until it execs and so cannot stay behind as a parent.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long to wait between two rounds of kills when a child does not die at once (one that cannot be killed
// from here, such as a set-user-ID program, is waited for).
constexpr int endRoundMs = 50;

constexpr int usageExit = 64;
constexpr int notStartedExit = 127;

int descriptorFrom(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535) {
        return -1;
    }
    return static_cast<int>(value);
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// The parent of the process whose /proc entry is `name`, or -1 when it is gone or a zombie (which only waits
// to be reaped). The fields after the command name of /proc/<pid>/stat are "state ppid ..."; the name may
// hold spaces and parentheses, so reading starts after the last ")".
long livingParentOf(const char* name) {
    const std::string path = std::string("/proc/") + name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char line[512];
    const ssize_t size = ::read(fd, line, sizeof(line) - 1);
    ::close(fd);
    if (size <= 0) {
        return -1;
    }
    line[size] = '\0';
    const char* close = std::strrchr(line, ')');
    if (close == nullptr || line + size - close < 5) {
        return -1;
    }
    const char state = close[2];
    if (state == 'Z' || state == 'X') {
        return -1;
    }
    return std::strtol(close + 4, nullptr, 10);
}

// Sends SIGKILL to every living child of `self`. Its grandchildren become its children when their parent dies
// (it is their subreaper), so rounds of this reach the whole tree, top down.
void killChildren(pid_t self) {
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    alignas(8) char entries[8192];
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
                ::kill(static_cast<pid_t>(std::strtol(name, nullptr, 10)), SIGKILL);
            }
            at += recordLength;
        }
    }
    ::close(dir);
}

struct ProgramEnd {
    pid_t program = 0;
    bool ended = false;
    int status = 0;
};

// Reaps every child that has ended, noting the program's status. Returns false once no child is left at all.
bool reapEnded(ProgramEnd& end) {
    while (true) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (reaped > 0) {
            if (reaped == end.program) {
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

// Takes the pending signals of `set`; returns whether one that asks to stop was among them.
bool takeSignals(const sigset_t& set) {
    bool stop = false;
    const timespec now{0, 0};
    int taken = 0;
    while ((taken = ::sigtimedwait(&set, nullptr, &now)) > 0) {
        stop = stop || taken != SIGCHLD;
    }
    return stop;
}

// Ends the way the program did: its exit code, or death by its signal (without a core file).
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

// Starts the program as a child that dies with this process. Returns its pid, or -1 after reporting why it
// could not be started.
pid_t startProgram(char** argv, int report, const sigset_t& before) {
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        writeAll(report, std::string("FNo pipe to start the program: ") + std::strerror(errno));
        return -1;
    }
    const pid_t self = ::getpid();
    const pid_t forked = ::fork();
    if (forked == 0) {
        ::close(execPipe[0]);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        // Should this supervisor be killed outright, the program goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self) {
            ::_exit(notStartedExit);
        }
        // A program name without a slash was looked up in the PATH of the program that starts tasks.
        ::execv(argv[0], argv);
        const int why = errno;
        [[maybe_unused]] const ssize_t written = ::write(execPipe[1], &why, sizeof(why));
        ::_exit(notStartedExit);
    }
    ::close(execPipe[1]);
    if (forked < 0) {
        writeAll(report, std::string("FCould not start a process: ") + std::strerror(errno));
        ::close(execPipe[0]);
        return -1;
    }
    int why = 0;
    ssize_t got = 0;
    do {
        got = ::read(execPipe[0], &why, sizeof(why));
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (got == static_cast<ssize_t>(sizeof(why))) {
        writeAll(report, std::string("F") + argv[0] + ": " + std::strerror(why));
        ::waitpid(forked, nullptr, 0);
        return -1;
    }
    writeAll(report, "S");
    return forked;
}

// Holds nothing of the program's: its output pipe (whose reader waits for every writer), its folder.
void letGoOfTheProgramsThings() {
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::close(nothing);
    }
    [[maybe_unused]] const int moved = ::chdir("/");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        static constexpr char usage[] =
            "usage: master-vorn-task-supervisor LIFELINE REPORT PROGRAM [ARGUMENT]...\n";
        writeAll(STDERR_FILENO, usage);
        return usageExit;
    }
    const int lifeline = descriptorFrom(argv[1]);
    const int report = descriptorFrom(argv[2]);
    if (lifeline < 0 || report < 0 || ::fcntl(lifeline, F_GETFD) < 0 || ::fcntl(report, F_GETFD) < 0) {
        writeAll(STDERR_FILENO,
                 "master-vorn-task-supervisor: LIFELINE and REPORT must be open descriptors\n");
        return usageExit;
    }
    // Neither is the program's.
    ::fcntl(lifeline, F_SETFD, FD_CLOEXEC);
    ::fcntl(report, F_SETFD, FD_CLOEXEC);

    // Blocked from before the fork: a stop sent as soon as the program runs is taken like any other.
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&set, signalNumber);
    }
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &set, &before);
    // Before the fork too, so that no orphan of the program can slip past to init.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        writeAll(report, std::string("FCould not supervise the task: ") + std::strerror(errno));
        return notStartedExit;
    }

    ProgramEnd end{startProgram(argv + 3, report, before)};
    ::close(report);
    if (end.program < 0) {
        return notStartedExit;
    }
    letGoOfTheProgramsThings();

    // Readable while one of the signals is pending; they are taken with sigtimedwait. Without it the loop
    // looks every few milliseconds.
    const int signals = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    bool stopping = false;
    while (!end.ended && !stopping) {
        pollfd watched[2] = {{signals, POLLIN, 0}, {lifeline, POLLIN, 0}};
        const int ready = ::poll(watched, 2, signals >= 0 ? -1 : endRoundMs);
        stopping = takeSignals(set);
        if (!reapEnded(end)) {
            break;
        }
        // Master Vorn is gone: the lifeline's write end was closed.
        stopping = stopping || (ready > 0 && watched[1].revents != 0);
    }

    const pid_t self = ::getpid();
    while (true) {
        killChildren(self);
        if (!reapEnded(end)) {
            break;
        }
        pollfd watched{signals, POLLIN, 0};
        ::poll(&watched, signals >= 0 ? 1 : 0, endRoundMs);
        takeSignals(set);
    }
    // Without the program's own status (it could not be reaped), the wait status of a death by SIGKILL.
    exitLike(end.ended ? end.status : SIGKILL);
}
