#pragma once

// What both modes of the output-flood benchmark share: the managed runtime they run, and what they measure
// (the process's memory and CPU time, and how long the event loop was kept from a 5 ms tick).

#include "platform/output_pipe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Puts the Bun executable `source` where the task service looks for its managed runtime (in the application
// data folder of the current, temporary home) and returns that folder; empty, after saying why, when it
// cannot.
inline QString installManagedBun(const QString& source) {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("binaries/bun-1.3.2"));
    QDir().mkpath(folder);
    if (!QFile::link(source, QDir(folder).filePath(QStringLiteral("bun")))) {
        std::fprintf(stderr, "cannot link %s\n", qPrintable(source));
        return {};
    }
    return folder;
}

// The environment of a baseline run: the scripts' "bun" is the managed one in `bunFolder`.
inline QProcessEnvironment baselineEnvironment(const QString& bunFolder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       bunFolder + QDir::listSeparator() + environment.value(QStringLiteral("PATH")));
    return environment;
}

// The floor under the app's reader: `bun run flood` in each of `folders` at once, every one writing into a
// pipe of the size the task service gives its children (1 MiB), drained by this process as the app drains
// it (everything there, then a pause; see OutputPipe) and thrown away. Bun writes to a pipe far more slowly
// than to /dev/null, so this, not /dev/null, is what a reader that costs nothing would reach. Returns the
// wall time in seconds, or a negative value after saying why.
inline double pipeFloorSeconds(const QString& bun, const QStringList& folders,
                               const QProcessEnvironment& environment) {
    std::vector<std::string> variables;
    for (const QString& variable : environment.toStringList()) {
        variables.push_back(variable.toStdString());
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string program = bun.toStdString();
    std::string run = "run";
    std::string script = "flood";
    char* argv[] = {program.data(), run.data(), script.data(), nullptr};

    QElapsedTimer clock;
    clock.start();
    std::vector<pid_t> children;
    std::vector<pollfd> reading;
    for (const QString& folder : folders) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            return -1;
        }
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
        const std::string directory = folder.toStdString();
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
            ::close(ends[0]);
            return -1;
        }
        children.push_back(child);
        reading.push_back({ends[0], POLLIN, 0});
    }
    std::vector<char> sink(std::size_t(1) << 20);
    qsizetype open = qsizetype(reading.size());
    while (open > 0) {
        if (::poll(reading.data(), reading.size(), -1) < 0) {
            continue;
        }
        for (pollfd& pipe : reading) {
            if (pipe.fd >= 0 && pipe.revents != 0 && ::read(pipe.fd, sink.data(), sink.size()) <= 0) {
                ::close(pipe.fd);
                pipe.fd = -1;
                --open;
            }
        }
        std::this_thread::sleep_for(OutputPipe::batchPause);
    }
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

inline long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

inline long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of the ended children this process has waited for (user + system).
inline double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline qint64 threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The benchmark measures in rounds, the flood(s) into /dev/null, into drained pipes and through the app one
// after the other, so that whatever else the machine does weighs on all three alike; each figure it gives is
// the best of its rounds. One round's figures, wall and CPU seconds:
constexpr int roundCount = 5;

struct Round {
    double baseline = 1e9;    // the flood(s) into /dev/null
    double baselineCpu = 1e9; // their CPU time
    double floor = 1e9;       // the flood(s) into pipes drained as the app drains them
    double floorCpu = 1e9;    // their CPU time
    double flood = 1e9;       // the flood(s) through the app
    double appCpu = 1e9;      // the app's CPU time meanwhile
    double floodCpu = 1e9;    // the flood(s)' CPU time meanwhile

    void keepBest(const Round& other) {
        baseline = std::min(baseline, other.baseline);
        baselineCpu = std::min(baselineCpu, other.baselineCpu);
        floor = std::min(floor, other.floor);
        floorCpu = std::min(floorCpu, other.floorCpu);
        flood = std::min(flood, other.flood);
        appCpu = std::min(appCpu, other.appCpu);
        floodCpu = std::min(floodCpu, other.floodCpu);
    }
};

// One round's floods without the app: into /dev/null (timed by `toDevNull`) and into pipes drained as the app
// drains them, with their CPU time. False after saying why the pipes could not be set up.
inline bool measureWithoutTheApp(Round& round, const std::function<double()>& toDevNull, const QString& bun,
                                 const QStringList& folders, const QProcessEnvironment& environment) {
    const double baselineChildren = childrenCpuSeconds();
    round.baseline = toDevNull();
    round.baselineCpu = childrenCpuSeconds() - baselineChildren;
    const double floorChildren = childrenCpuSeconds();
    round.floor = pipeFloorSeconds(bun, folders, environment);
    round.floorCpu = childrenCpuSeconds() - floorChildren;
    return round.floor >= 0;
}

// A 5 ms tick on the GUI thread whose lateness shows how long the event loop was kept busy. The thread's CPU
// time over the same gap tells a loop kept busy by our own work from a process that the scheduler left
// waiting for a core (the machine may be shared).
class LatenessProbe {
public:
    LatenessProbe() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick, [this] {
            const qint64 now = m_clock.nsecsElapsed() / 1000;
            const qint64 cpu = threadCpuUs();
            m_worstLatenessUs = std::max(m_worstLatenessUs, now - m_lastTick - 5000);
            m_worstBusyUs = std::max(m_worstBusyUs, std::min(now - m_lastTick, cpu - m_lastCpu));
            m_lastTick = now;
            m_lastCpu = cpu;
        });
    }
    void start() {
        m_clock.start();
        m_lastTick = 0;
        m_lastCpu = threadCpuUs();
        m_tick.start();
        m_slices.start();
    }
    void stop() {
        m_tick.stop();
        m_slices.stop();
    }
    // The worst lateness of a tick, and the most CPU time the thread itself spent in one gap between ticks.
    [[nodiscard]] double worstLatenessMs() const { return static_cast<double>(m_worstLatenessUs) / 1000.0; }
    [[nodiscard]] double worstBusyMs() const { return static_cast<double>(m_worstBusyUs) / 1000.0; }
    // The longest slice of GUI-thread work: the thread's CPU time from the delivery of one event (or from
    // waking up) to the next delivery (or to going to sleep), and what that event was.
    [[nodiscard]] double longestSliceMs() const { return static_cast<double>(m_slices.longestUs) / 1000.0; }
    [[nodiscard]] QString longestSliceEvent() const {
        return QStringLiteral("event type %1 to a %2")
            .arg(m_slices.longestType)
            .arg(QString::fromLatin1(m_slices.longestReceiver));
    }

private:
    // Sees every event the GUI thread delivers, and when its event loop sleeps and wakes.
    struct SliceWatch : QObject {
        void start() {
            QCoreApplication::instance()->installEventFilter(this);
            auto* dispatcher = QThread::currentThread()->eventDispatcher();
            m_sleep = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { close(); });
            m_wake =
                connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { open(-1, "wake-up"); });
            open(-1, "start");
        }
        void stop() {
            QCoreApplication::instance()->removeEventFilter(this);
            disconnect(m_sleep);
            disconnect(m_wake);
            close();
        }
        bool eventFilter(QObject* receiver, QEvent* event) override {
            open(int(event->type()), receiver->metaObject()->className());
            return false;
        }
        void close() {
            if (m_open) {
                const qint64 slice = threadCpuUs() - m_from;
                if (slice > longestUs) {
                    longestUs = slice;
                    longestType = m_type;
                    longestReceiver = m_receiver;
                }
            }
            m_open = false;
        }
        void open(int type, const char* receiver) {
            close();
            m_open = true;
            m_from = threadCpuUs();
            m_type = type;
            m_receiver = receiver;
        }
        qint64 longestUs = 0;
        int longestType = 0;
        const char* longestReceiver = "";

    private:
        QMetaObject::Connection m_sleep;
        QMetaObject::Connection m_wake;
        bool m_open = false;
        qint64 m_from = 0;
        int m_type = 0;
        const char* m_receiver = "";
    };

    SliceWatch m_slices;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastTick = 0;
    qint64 m_lastCpu = 0;
    qint64 m_worstLatenessUs = 0;
    qint64 m_worstBusyUs = 0;
};

// The wall ratios: the best round's against /dev/null and against the drained pipe(s), and each round's own.
inline void printRatios(const Round& best, const std::vector<Round>& rounds, bool manyPipes) {
    std::printf("ratio:                    %.2f (target <= 1.5)\n", best.flood / best.baseline);
    std::printf("ratio to the drained %s: %.2f (what the app adds to the %s own cost)\n",
                manyPipes ? "pipes" : "pipe", best.flood / best.floor, manyPipes ? "pipes'" : "pipe's");
    std::printf("each round:              ");
    for (const Round& round : rounds) {
        std::printf(" %.2f", round.flood / round.baseline);
    }
    std::printf(" (its own ratio)\n");
}

// What the GUI thread went through, over all rounds.
inline void printGuiThread(const LatenessProbe& probe) {
    std::printf("worst 5 ms timer lateness: %.1f ms\n", probe.worstLatenessMs());
    std::printf("GUI thread CPU time in the worst gap between two ticks: %.1f ms\n", probe.worstBusyMs());
    std::printf("longest GUI-thread slice: %.1f ms of CPU (target <= 16 ms; %s)\n", probe.longestSliceMs(),
                qPrintable(probe.longestSliceEvent()));
}
