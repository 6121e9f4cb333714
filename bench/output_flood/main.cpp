// Output flood: a real Bun script prints many numbered lines through TaskService and the hub while a listener
// reads the task's output at every notification, as the terminal view does. Prints the wall time against the
// same script with its output sent to /dev/null, the worst lateness of a 5 ms timer, peak memory, and checks
// that the final output is the end of the stream.

#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/temp_home.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

const QByteArray floodScript = R"(const n = Number(process.env.FLOOD_LINES);
for (let i = 1; i <= n; i++) console.log("line " + i + " .");
)";

long currentRssKb() {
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

qint64 threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The script's own lines as the output holds them. Each chunk starts a new line in the buffer, so a line cut
// by a chunk boundary shows as two pieces; joining pieces until the " ." end mark undoes that.
QList<qint64> completeLineNumbers(const QString& output) {
    static const QRegularExpression pattern(QStringLiteral("^line (\\d+) \\.$"));
    QList<qint64> numbers;
    QString pending;
    bool first = true;
    for (const QString& piece : output.split(QLatin1Char('\n'))) {
        pending += piece;
        if (!pending.endsWith(QStringLiteral(" ."))) {
            continue;
        }
        const QRegularExpressionMatch match = pattern.match(pending);
        if (match.hasMatch()) {
            numbers.append(match.captured(1).toLongLong());
        } else if (!first) {
            numbers.append(-1); // a broken line in the middle
        }
        first = false;
        pending.clear();
    }
    return numbers;
}

double baselineSeconds(const QString& bun, const QString& folder, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProgram(bun);
    process.setArguments({QStringLiteral("run"), QStringLiteral("flood")});
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start();
    process.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// The same command read by the simplest consumer there is, for scale: Bun writes to a pipe more slowly
// than to /dev/null, whoever reads it.
double catPipeSeconds(const QString& bun, const QString& folder, const QProcessEnvironment& environment) {
    QProcess writer;
    QProcess reader;
    writer.setStandardOutputProcess(&reader);
    writer.setStandardErrorFile(QProcess::nullDevice());
    writer.setProgram(bun);
    writer.setArguments({QStringLiteral("run"), QStringLiteral("flood")});
    writer.setWorkingDirectory(folder);
    writer.setProcessEnvironment(environment);
    reader.setStandardOutputFile(QProcess::nullDevice());
    reader.setProgram(QStringLiteral("cat"));
    QElapsedTimer clock;
    clock.start();
    reader.start();
    writer.start();
    writer.waitForFinished(-1);
    reader.waitForFinished(-1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("master-vorn-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("MasterVornBench"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_output_flood BUN_EXECUTABLE LINES\n");
        return 2;
    }
    const QString bunSource = QFileInfo(args.at(1)).absoluteFilePath();
    const qint64 lines = args.at(2).toLongLong();
    qputenv("FLOOD_LINES", QByteArray::number(lines));

    TempHome home;
    // The managed runtime, where BinaryManager looks for it.
    const QString bunFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                  .filePath(QStringLiteral("binaries/bun-1.3.2"));
    QDir().mkpath(bunFolder);
    const QString bun = QDir(bunFolder).filePath(QStringLiteral("bun"));
    if (!QFile::link(bunSource, bun)) {
        std::fprintf(stderr, "cannot link %s\n", qPrintable(bunSource));
        return 2;
    }
    const QString folder = home.makeDir(QStringLiteral("flood"));
    home.writeFile(QStringLiteral("flood/package.json"),
                   R"({"name": "Flood", "scripts": {"flood": "bun flood.js"}})");
    home.writeFile(QStringLiteral("flood/flood.js"), floodScript);

    // Baseline: the same command, output thrown away by the kernel. Best of three.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       bunFolder + QDir::listSeparator() + environment.value(QStringLiteral("PATH")));
    double baseline = 1e9;
    double catPipe = 1e9;
    for (int i = 0; i < 3; ++i) {
        baseline = std::min(baseline, baselineSeconds(bun, folder, environment));
        catPipe = std::min(catPipe, catPipeSeconds(bun, folder, environment));
    }

    QEventLoop loop;
    QCoro::waitFor(PreferencesService::instance().saveProjects({Project(QStringLiteral("Flood"), folder)}));
    ProjectProvider hub;
    while (hub.isLoading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const Project project = hub.projects().at(0);
    const Task task = project.tasks().at(0);

    // The listener reads the output the way the terminal view does: the whole text, every notification.
    qint64 notifications = 0;
    qint64 charactersRead = 0;
    bool finished = false;
    QObject::connect(&hub, &ProjectProvider::changed, &hub, [&] {
        ++notifications;
        if (const auto& selected = hub.selectedTask()) {
            const QString text = selected->output;
            charactersRead += text.size();
            if (selected->status != TaskStatus::running) {
                finished = true;
                loop.quit();
            }
        }
    });

    // A 5 ms tick whose lateness shows how long the event loop was kept busy.
    // The thread's CPU time over the same gap tells a loop kept busy by our own work from a process that the
    // scheduler left waiting (the machine may be shared).
    QElapsedTimer tickClock;
    qint64 lastTick = 0;
    qint64 lastCpu = threadCpuUs();
    qint64 worstLatenessUs = 0;
    qint64 worstBusyUs = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &hub, [&] {
        const qint64 now = tickClock.nsecsElapsed() / 1000;
        const qint64 cpu = threadCpuUs();
        worstLatenessUs = std::max(worstLatenessUs, now - lastTick - 5000);
        worstBusyUs = std::max(worstBusyUs, std::min(now - lastTick, cpu - lastCpu));
        lastTick = now;
        lastCpu = cpu;
    });

    const long rssBefore = currentRssKb();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    tickClock.start();
    lastCpu = threadCpuUs();
    tick.start();
    hub.toggleTask(project, task);
    if (!finished) {
        loop.exec();
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    tick.stop();
    const double floodCpu = processCpuSeconds() - cpuBefore;

    const Task done = project.tasks().at(0);
    const auto buffer = hub.taskBuffers().value(TaskUtils::getTaskKey(project, done));
    const QList<qint64> numbers = completeLineNumbers(done.output);
    bool contiguous = !numbers.isEmpty() && numbers.last() == lines;
    for (qsizetype i = 1; contiguous && i < numbers.size(); ++i) {
        contiguous = numbers[i] == numbers[i - 1] + 1;
    }
    const bool outputOk = done.status == TaskStatus::success && buffer && buffer->lineCount() == 10000 &&
                          buffer->content() == done.output && contiguous;

    std::printf("lines printed:            %lld\n", static_cast<long long>(lines));
    std::printf("bun > /dev/null:          %.3f s (best of 3)\n", baseline);
    std::printf("bun | cat > /dev/null:    %.3f s (best of 3, for scale)\n", catPipe);
    std::printf("through TaskService+hub:  %.3f s\n", seconds);
    std::printf("ratio:                    %.2f\n", seconds / baseline);
    std::printf("worst 5 ms timer lateness: %.1f ms\n", static_cast<double>(worstLatenessUs) / 1000.0);
    std::printf("GUI thread CPU time in the worst gap between two ticks: %.1f ms\n",
                static_cast<double>(worstBusyUs) / 1000.0);
    std::printf("app CPU time during the flood: %.3f s (user + system, all threads)\n", floodCpu);
    std::printf("notifications:            %lld (%.1f MB of output text read)\n",
                static_cast<long long>(notifications), static_cast<double>(charactersRead) * 2 / 1e6);
    std::printf("RSS before flood:         %ld kB\n", rssBefore);
    std::printf("peak RSS:                 %ld kB\n", peakRssKb());
    std::printf(
        "final output:             %s (buffer %d lines; %lld complete lines %lld..%lld, contiguous)\n",
        outputOk ? "OK" : "WRONG", buffer ? buffer->lineCount() : 0, static_cast<long long>(numbers.size()),
        static_cast<long long>(numbers.isEmpty() ? 0 : numbers.first()),
        static_cast<long long>(numbers.isEmpty() ? 0 : numbers.last()));
    hub.dispose();
    return outputOk ? 0 : 1;
}
