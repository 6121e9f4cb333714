// Home-screen mode of the output flood: what a person sees while three tasks print as fast as they can. The
// whole HomeScreen is shown (offscreen) over 50 projects of 5 tasks each; three "flood" tasks of different
// projects run at once, the last one started selected in the terminal. Prints the wall time against the
// same three floods writing to /dev/null and into pipes that nothing reads but this process, the worst
// lateness of a 5 ms timer, how often the project list was painted, memory before and at peak, and checks the
// end of each task's output. The three are measured in turn, five rounds over.

#include "home_screen_mode.h"

#include "flood_support.h"
#include "providers/project_provider.h"
#include "screens/home_screen.h"
#include "services/preferences_service.h"
#include "support/temp_home.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"
#include "widgets/project_list/left_pane.h"
#include "widgets/project_list/project_list_view.h"
#include "widgets/right_pane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int projectCount = 50;
constexpr int floodingCount = 3;

const QByteArray floodScript = R"(const n = Number(process.env.FLOOD_LINES);
for (let i = 1; i <= n; i++) console.log("line " + i + " .");
)";

// The three floods at once, their output thrown away by the kernel: what the app is measured against.
double baselineSeconds(const QString& bun, const QStringList& folders,
                       const QProcessEnvironment& environment) {
    std::vector<std::unique_ptr<QProcess>> processes;
    QElapsedTimer clock;
    clock.start();
    for (const QString& folder : folders) {
        auto process = std::make_unique<QProcess>();
        process->setProgram(bun);
        process->setArguments({QStringLiteral("run"), QStringLiteral("flood")});
        process->setWorkingDirectory(folder);
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start();
        processes.push_back(std::move(process));
    }
    for (const auto& process : processes) {
        process->waitForFinished(-1);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    qint64 paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int runHomeScreenFlood(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("master-vorn-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("MasterVornBench"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_output_flood --home-screen BUN_EXECUTABLE LINES\n");
        return 2;
    }
    const QString bunSource = QFileInfo(args.at(2)).absoluteFilePath();
    const qint64 lines = args.at(3).toLongLong();
    qputenv("FLOOD_LINES", QByteArray::number(lines));

    TempHome home;
    const QString bunFolder = installManagedBun(bunSource);
    if (bunFolder.isEmpty()) {
        return 2;
    }

    // 50 projects of 5 tasks; every tenth one floods.
    QList<Project> stored;
    QStringList floodFolders;
    for (int i = 0; i < projectCount; ++i) {
        const QString name = QStringLiteral("site-%1").arg(i, 2, 10, QLatin1Char('0'));
        const QString folder = home.makeDir(name);
        home.writeFile(
            name + QStringLiteral("/package.json"),
            QByteArray(R"({"name": ")") + name.toUtf8() +
                R"(", "scripts": {"flood": "bun flood.js", "dev": "bun dev.js", "build": "bun build.js",
                              "lint": "bun lint.js", "test": "bun test.js"},
                              "vorn": {"sites": {"production": {"domain": "example.org", "service": "publish.example"}}}})");
        home.writeFile(name + QStringLiteral("/flood.js"), floodScript);
        stored.append(Project(name, folder));
        if (i % 10 == 0 && floodFolders.size() < floodingCount) {
            floodFolders.append(folder);
        }
    }
    QCoro::waitFor(PreferencesService::instance().saveProjects(stored));

    const QProcessEnvironment environment = baselineEnvironment(bunFolder);

    ProjectProvider hub;
    HomeScreen screen(&hub);
    screen.resize(1400, 900);
    screen.show();
    while (hub.isLoading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    QCoreApplication::processEvents();
    PaintCounter listPaints(screen.leftPane()->view()->viewport());

    std::vector<Project> flooding;
    for (const Project& project : hub.projects()) {
        if (floodFolders.contains(project.path())) {
            flooding.push_back(project);
        }
    }

    LatenessProbe probe;
    QEventLoop loop;
    // The hub's records are values: the flooding projects' statuses are read from its current list.
    const auto current = [&hub](const Project& project) {
        for (const Project& listed : hub.projects()) {
            if (listed.path() == project.path()) {
                return listed.tasks().at(0);
            }
        }
        return project.tasks().at(0);
    };
    const auto allDone = [&flooding, &current] {
        return std::all_of(flooding.begin(), flooding.end(), [&current](const Project& project) {
            const TaskStatus status = current(project).status;
            return status != TaskStatus::idle && status != TaskStatus::running;
        });
    };
    bool flooded = false;
    QObject::connect(&hub, &ProjectProvider::changed, &loop, [&] {
        if (flooded && allDone()) {
            loop.quit();
        }
    });

    // Rounds of the three measurements one after the other, so that whatever else the machine does weighs
    // on all three alike; each figure is the best of its rounds. The GUI thread's slices and lateness are the
    // worst of all rounds.
    Round best;
    std::vector<Round> rounds;
    const long rssBefore = residentKb();
    qint64 paints = 0;
    for (int i = 0; i < roundCount; ++i) {
        Round round;
        if (!measureWithoutTheApp(
                round, [&] { return baselineSeconds(bunSource, floodFolders, environment); }, bunSource,
                floodFolders, environment)) {
            return 2;
        }

        const double cpuBefore = processCpuSeconds();
        const double childrenBefore = childrenCpuSeconds();
        listPaints.paints = 0;
        QElapsedTimer clock;
        clock.start();
        probe.start();
        flooded = true;
        // Started again, a task clears its output first, as a person's second run does.
        for (const Project& project : flooding) {
            hub.toggleTask(project, current(project));
        }
        if (!allDone()) {
            loop.exec();
        }
        round.flood = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        probe.stop();
        flooded = false;
        round.appCpu = processCpuSeconds() - cpuBefore;
        round.floodCpu = childrenCpuSeconds() - childrenBefore;
        paints = std::max(paints, listPaints.paints);
        QCoreApplication::processEvents();
        best.keepBest(round);
        rounds.push_back(round);
    }

    bool outputOk = true;
    for (const Project& project : flooding) {
        const Task task = current(project);
        const auto buffer = hub.taskBuffers().value(TaskUtils::getTaskKey(project, task));
        const bool ok = task.status == TaskStatus::success && buffer && buffer->lineCount() > 0 &&
                        buffer->line(buffer->lineCount() - 1).isEmpty() &&
                        buffer->line(buffer->lineCount() - 2) == QStringLiteral("line %1 .").arg(lines);
        outputOk = outputOk && ok;
    }
    const bool selectedShown = screen.rightPane()->page() == RightPane::Page::task &&
                               screen.rightPane()->shownTaskKey() ==
                                   TaskUtils::getTaskKey(flooding.back(), flooding.back().tasks().at(0));

    std::printf("home screen: %d projects of 5 tasks, %d flooding at once, one shown in the terminal\n",
                projectCount, floodingCount);
    std::printf("lines printed per task:   %lld\n", static_cast<long long>(lines));
    std::printf("3 x bun > /dev/null:      %.3f s (at once, best of %d)\n", best.baseline, roundCount);
    std::printf(
        "3 x bun into drained pipes: %.3f s (best of %d; 1 MiB pipes read as the app reads them: %.2f "
        "x /dev/null)\n",
        best.floor, roundCount, best.floor / best.baseline);
    std::printf("through the home screen:  %.3f s (best of %d)\n", best.flood, roundCount);
    printRatios(best, rounds, true);
    std::printf("app CPU time during the flood: %.3f s (user + system, all threads, least of %d)\n",
                best.appCpu, roundCount);
    std::printf(
        "the floods' CPU time:     %.3f s (%.3f s writing to /dev/null, %.3f s into the drained pipes; "
        "least of %d)\n",
        best.floodCpu, best.baselineCpu, best.floorCpu, roundCount);
    printGuiThread(probe);
    std::printf("project list paints:      %lld (status changes and selection only)\n",
                static_cast<long long>(paints));
    std::printf("RSS before flood:         %ld kB\n", rssBefore);
    std::printf("peak RSS:                 %ld kB\n", peakResidentKb());
    std::printf("final output:             %s; selected task shown: %s\n", outputOk ? "OK" : "WRONG",
                selectedShown ? "yes" : "NO");
    hub.dispose();
    return outputOk && selectedShown ? 0 : 1;
}
