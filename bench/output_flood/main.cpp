// Output flood: a real Bun script prints many numbered, coloured lines (a web address on every tenth) through
// TaskService and the hub while the real terminal view, shown offscreen, displays the task. Prints the wall
// time against the same script with its output sent to /dev/null and into a pipe drained by a reader that
// does nothing, the worst lateness of a 5 ms timer, peak memory, and checks that the buffer holds the end of
// the stream and that the view shows exactly its last 10000 lines, with the colours and links of parsing them
// from scratch. Measured in rounds (see Round).
//
// With --home-screen first, the same floods run three at once under the whole home screen
// (home_screen_mode.h).

#include "flood_support.h"
#include "home_screen_mode.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/shown_text.h"
#include "support/temp_home.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_output.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

const QByteArray floodScript = R"(const n = Number(process.env.FLOOD_LINES);
for (let i = 1; i <= n; i++) {
  const line = "\x1b[" + (31 + (i % 7)) + "mline " + i + "\x1b[0m";
  console.log(i % 10 === 0 ? line + " see https://example.com/page/" + i + " ." : line + " .");
}
)";

// Line `i` exactly as the script prints it.
QString printedLine(qint64 i) {
    QString line = QStringLiteral("\x1b[%1mline %2\x1b[0m").arg(31 + i % 7).arg(i);
    if (i % 10 == 0) {
        line += QStringLiteral(" see https://example.com/page/%1").arg(i);
    }
    return line + QStringLiteral(" .");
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

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--home-screen") == 0) {
        return runHomeScreenFlood(argc, argv);
    }
    QApplication app(argc, argv);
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
    const QString bunFolder = installManagedBun(bunSource);
    if (bunFolder.isEmpty()) {
        return 2;
    }
    const QString folder = home.makeDir(QStringLiteral("flood"));
    home.writeFile(QStringLiteral("flood/package.json"),
                   R"({"name": "Flood", "scripts": {"flood": "bun flood.js"}})");
    home.writeFile(QStringLiteral("flood/flood.js"), floodScript);

    const QProcessEnvironment environment = baselineEnvironment(bunFolder);

    QEventLoop loop;
    QCoro::waitFor(PreferencesService::instance().saveProjects({Project(QStringLiteral("Flood"), folder)}));
    ProjectProvider hub;
    while (hub.isLoading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const Project project = hub.projects().at(0);
    const Task task = project.tasks().at(0);

    // The terminal shows the task, as the right pane does when the task is selected.
    TerminalOutput terminal;
    terminal.resize(900, 600);
    terminal.show();
    auto* view = terminal.findChild<QPlainTextEdit*>(QStringLiteral("terminalText"));
    const QString key = TaskUtils::getTaskKey(project, task);
    OutputFeed feed;
    terminal.setFeed(&feed);
    QObject::connect(&hub, &ProjectProvider::taskOutputAppended, &feed, [&](const QString& announced) {
        if (announced == key) {
            feed.setBuffer(hub.taskBuffers().value(key));
        }
    });

    qint64 notifications = 0;
    bool running = false;
    bool finished = false;
    QObject::connect(&hub, &ProjectProvider::taskOutputAppended, &hub, [&] { ++notifications; });
    // A round ends when the task it started stops running.
    QObject::connect(&hub, &ProjectProvider::changed, &hub, [&] {
        if (hub.projects().at(0).tasks().at(0).status == TaskStatus::running) {
            running = true;
        } else if (running) {
            running = false;
            finished = true;
            loop.quit();
        }
    });

    LatenessProbe probe;
    // Rounds (see Round); the GUI thread's slices and lateness are the worst of all rounds.
    Round best;
    std::vector<Round> rounds;
    double taskSeconds = 1e9;
    const long rssBefore = residentKb();
    for (int i = 0; i < roundCount; ++i) {
        Round round;
        if (!measureWithoutTheApp(
                round, [&] { return baselineSeconds(bunSource, folder, environment); }, bunSource, {folder},
                environment)) {
            return 2;
        }

        const double cpuBefore = processCpuSeconds();
        const double childrenBefore = childrenCpuSeconds();
        finished = false;
        notifications = 0;
        QElapsedTimer clock;
        clock.start();
        probe.start();
        // Started again, the task clears its output first and the view starts afresh.
        hub.toggleTask(project, hub.projects().at(0).tasks().at(0));
        if (!finished) {
            loop.exec();
        }
        taskSeconds = std::min(taskSeconds, static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // The view has drawn the newest lines; the older ones of its 10000 follow within a few frames.
        waitUntil([&] { return view->document()->blockCount() >= 10000; }, 10000);
        round.flood = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        round.appCpu = processCpuSeconds() - cpuBefore;
        round.floodCpu = childrenCpuSeconds() - childrenBefore;
        best.keepBest(round);
        rounds.push_back(round);
    }
    // Before the checks below, which build large lists of their own.
    const long peakRss = peakResidentKb();
    const long rssAfter = residentKb();

    const Task done = hub.projects().at(0).tasks().at(0);
    const auto buffer = hub.taskBuffers().value(key);
    const QString content = buffer ? buffer->content() : QString();
    // The last 10000 lines of the stream: the last 9999 printed ones and the empty one after the last "\n".
    QStringList expectedLines;
    for (qint64 i = std::max<qint64>(1, lines - 9998); i <= lines; ++i) {
        expectedLines.append(printedLine(i));
    }
    const bool bufferOk = done.status == TaskStatus::success && buffer && buffer->lineCount() == 10000 &&
                          content == expectedLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    const std::string difference =
        firstDifference(shownCharacters(*view->document()), parsedCharacters(content));
    const bool viewOk = view->document()->blockCount() == 10000 && difference.empty();

    std::printf("lines printed:            %lld\n", static_cast<long long>(lines));
    std::printf("bun > /dev/null:          %.3f s (best of %d)\n", best.baseline, roundCount);
    std::printf("bun into a drained pipe:  %.3f s (best of %d; a 1 MiB pipe read as the app reads it: %.2f x "
                "/dev/null)\n",
                best.floor, roundCount, best.floor / best.baseline);
    std::printf("task ended after:         %.3f s (best of %d)\n", taskSeconds, roundCount);
    std::printf("view complete after:      %.3f s (TaskService + hub + terminal view; best of %d)\n",
                best.flood, roundCount);
    printRatios(best, rounds, false);
    std::printf(
        "bun's CPU time:           %.3f s (%.3f s writing to /dev/null, %.3f s into the drained pipe; "
        "least of %d)\n",
        best.floodCpu, best.baselineCpu, best.floorCpu, roundCount);
    printGuiThread(probe);
    std::printf("app CPU time during the flood: %.3f s (user + system, all threads, least of %d)\n",
                best.appCpu, roundCount);
    std::printf("output notifications:     %lld (the last round)\n", static_cast<long long>(notifications));
    std::printf("RSS before flood:         %ld kB\n", rssBefore);
    std::printf("peak RSS:                 %ld kB (%ld kB at the end)\n", peakRss, rssAfter);
    std::printf(
        "buffer:                   %s (%d lines, the last 9999 printed and the empty one after them)\n",
        bufferOk ? "OK" : "WRONG", buffer ? buffer->lineCount() : 0);
    std::printf("view:                     %s (%d lines%s%s)\n", viewOk ? "OK" : "WRONG",
                view->document()->blockCount(),
                difference.empty() ? ", text and colours as parsed from scratch" : ": ", difference.c_str());
    hub.dispose();
    return bufferOk && viewOk ? 0 : 1;
}
