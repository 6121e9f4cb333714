// Real Bun 1.3.2, installed through the real download path from a local release host.

#include "platform/managed_process.h"
#include "providers/project_provider.h"
#include "services/binary_manager.h"
#include "services/preferences_service.h"
#include "services/task_service.h"
#include "support/process_probe.h"
#include "support/real_bun_suite.h"
#include "support/release_host.h"
#include "support/temp_home.h"
#include "platform/process_utils.h"
#include "utils/task_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Fixture on RealBunSuite, whose home and host members are used below. The helpers create project
// folders and collect a task's reports.
class TasksE2E : public RealBunSuite {
protected:
    // A project folder with the given package.json and files.
    static Project makeProject(const QString& name, const QByteArray& packageJson,
                               const QList<QPair<QString, QByteArray>>& files = {}) {
        // Writes package.json first, then each extra file relative to the project folder. The
        // Project takes the folder name as its name and the folder under the home path as its
        // root.
        home->writeFile(name + QStringLiteral("/package.json"), packageJson);
        for (const auto& [file, content] : files) {
            home->writeFile(name + QLatin1Char('/') + file, content);
        }
        return Project(name, QDir(home->path()).filePath(name));
    }

    struct Reports {
        QStringList chunks;
        std::optional<int> exitCode;
        // Chunks are kept one by one so a test can check how output was cut into callbacks;
        // output() joins them with nothing in between.
        [[nodiscard]] QString output() const { return chunks.join(QString()); }
    };

    // Starts a task and collects what it reports.
    static void start(TaskService& service, const Project& project, const Task& task, Reports& run) {
        // Returns once startTask's coroutine completes, which comes before the task exits, so
        // callers poll exitCode with waitUntil.
        QCoro::waitFor(service.startTask(
            project, task, [&run](const QString& chunk) { run.chunks.append(chunk); },
            [&run](int code) { run.exitCode = code; }));
    }
};

} // namespace

TEST_F(TasksE2E, InstallsTheRealRuntimeOnceAndAgainWhenDeleted) {
    // The first call installs through the download path, and the host's request count afterwards
    // is the baseline for the later checks.
    const QString path = QCoro::waitFor(BinaryManager().getBunPath());
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    const int afterInstall = host->requestCount();
    EXPECT_GE(afterInstall, 1);
    // A second lookup, with the binary already present, returns the same path and sends no new
    // request to the host.
    EXPECT_EQ(QCoro::waitFor(BinaryManager().getBunPath()), path);
    EXPECT_EQ(host->requestCount(), afterInstall);

    QString version;
    // Runs the installed binary directly, in an environment built with its own path in the
    // binaries list, and collects its output into version. The trimmed output must be exactly the
    // version string.
    const int code = QCoro::waitFor(ManagedProcess::run(path, {QStringLiteral("--version")}, home->path(),
                                                        ProcessUtils::buildEnvironmentWithBinaries({path}),
                                                        [&](const QString& chunk) { version += chunk; }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(version.trimmed(), QStringLiteral("1.3.2"));

    // Deleting the binary makes the next lookup download it again: one more request, same path.
    QFile::remove(path);
    EXPECT_EQ(QCoro::waitFor(BinaryManager().getBunPath()), path);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    EXPECT_EQ(host->requestCount(), afterInstall + 1);
}

TEST_F(TasksE2E, RunsScriptsAndReportsOutputAndExitCodes) {
    // "three" prints three lines, "fail" prints and exits with 1, and "order" writes "a" to stdout
    // and, 300 ms later, "b" to stderr.
    const Project project = makeProject(
        QStringLiteral("scripts"),
        R"({"name": "Scripts", "scripts": {"three": "bun three.js", "fail": "bun fail.js", "order": "bun order.js"}})",
        {{QStringLiteral("three.js"), "console.log('one');\nconsole.log('two');\nconsole.log('three');\n"},
         {QStringLiteral("fail.js"), "console.log('bye');\nprocess.exit(1);\n"},
         {QStringLiteral("order.js"),
          "process.stdout.write('a');\nsetTimeout(() => process.stderr.write('b'), 300);\n"}});
    TaskService service;

    Reports three;
    start(service, project, Task{QStringLiteral("three"), {}}, three);
    ASSERT_TRUE(waitUntil([&] { return three.exitCode.has_value(); }));
    EXPECT_EQ(*three.exitCode, 0);
    // "bun run" announces the script's command on stderr first; the script's own lines follow whole.
    EXPECT_TRUE(three.output().endsWith(QStringLiteral("one\ntwo\nthree\n"))) << three.output().toStdString();

    Reports fail;
    start(service, project, Task{QStringLiteral("fail"), {}}, fail);
    ASSERT_TRUE(waitUntil([&] { return fail.exitCode.has_value(); }));
    EXPECT_EQ(*fail.exitCode, 1);
    EXPECT_TRUE(fail.output().contains(QStringLiteral("bye\n")));

    Reports order;
    start(service, project, Task{QStringLiteral("order"), {}}, order);
    ASSERT_TRUE(waitUntil([&] { return order.exitCode.has_value(); }));
    // The last two chunks must be exactly "a" then "b". Separate writes to stdout and stderr
    // arrive as chunks of their own, in the order they were written across both streams.
    ASSERT_GE(order.chunks.size(), 2);
    EXPECT_EQ(order.chunks.mid(order.chunks.size() - 2), (QStringList{"a", "b"}));
}

TEST_F(TasksE2E, InstallTaskRunsBunInstall) {
    const Project project = makeProject(QStringLiteral("install"), R"({"name": "Install"})");
    TaskService service;
    Reports run;
    // An install-type task whose command is "bun install", run on a package.json that has no
    // dependencies. The wait is raised to 60 seconds.
    start(service, project, Task{QStringLiteral("install"), QStringLiteral("bun install"), TaskType::install},
          run);
    ASSERT_TRUE(waitUntil([&] { return run.exitCode.has_value(); }, 60000));
    EXPECT_EQ(*run.exitCode, 0) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QStringLiteral("bun install v1.3.2"))) << run.output().toStdString();
}

TEST_F(TasksE2E, StopEndsAChildServerAndTheTaskEndsIdleWithItsOutput) {
    // parent.js prints its pid and spawns child.js, which starts a server on a free port and
    // prints its pid and port. Neither process ends on its own.
    const Project stored =
        makeProject(QStringLiteral("server"), R"({"name": "Server", "scripts": {"dev": "bun parent.js"}})",
                    {{QStringLiteral("parent.js"),
                      "console.log('parent ' + process.pid);\n"
                      "Bun.spawn(['bun', 'child.js'], {stdout: 'inherit', stderr: 'inherit'});\n"
                      "setInterval(() => {}, 1000);\n"},
                     {QStringLiteral("child.js"),
                      "const server = Bun.serve({port: 0, fetch() { return new Response('ok'); }});\n"
                      "console.log('child ' + process.pid + ' port ' + server.port);\n"}});
    // The project is saved in preferences and loaded again through ProjectProvider. The test uses
    // the hub's copy, because toggleTask and the task's status work on the hub's list.
    QCoro::waitFor(PreferencesService::instance().saveProjects({stored}));
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    ASSERT_EQ(hub.projects().size(), 1);
    const Project project = hub.projects().at(0);
    // Reads the task from the hub each time, because its status and output change in the hub's
    // list and not in a copy taken earlier.
    auto dev = [&hub] { return hub.projects().at(0).tasks().at(0); };
    const QString key = TaskUtils::getTaskKey(project, dev());

    hub.toggleTask(project, dev());
    // " port " appears only once the child's server is up, so by then both pids are in the output.
    ASSERT_TRUE(waitUntil([&] { return hub.taskOutput(key).contains(QStringLiteral(" port ")); }, 30000))
        << hub.taskOutput(key).toStdString();
    const QRegularExpressionMatch parent =
        QRegularExpression(QStringLiteral("parent (\\d+)")).match(hub.taskOutput(key));
    const QRegularExpressionMatch child =
        QRegularExpression(QStringLiteral("child (\\d+)")).match(hub.taskOutput(key));
    ASSERT_TRUE(parent.hasMatch() && child.hasMatch());
    // Parent and child must share one process group, so that ending the group also reaches the
    // server.
    const qint64 group = ProcessProbe::groupOf(parent.captured(1).toLongLong());
    ASSERT_GT(group, 0);
    EXPECT_EQ(ProcessProbe::groupOf(child.captured(1).toLongLong()), group);

    // Toggling a running task stops it. Afterwards the task is idle, keeps its output, and within
    // three seconds nothing is left alive in the group.
    QCoro::waitFor(hub.toggleTask(project, dev()));
    ASSERT_TRUE(waitUntil([&] { return dev().status == TaskStatus::idle; }));
    EXPECT_TRUE(dev().output.contains(QStringLiteral(" port ")));
    EXPECT_TRUE(waitUntil([&] { return ProcessProbe::livingInGroup(group).isEmpty(); }, 3000));
    EXPECT_FALSE(ProcessProbe::isAlive(child.captured(1).toLongLong()));
    // Clears the saved projects so that later tests start from an empty list.
    QCoro::waitFor(PreferencesService::instance().saveProjects({}));
}

TEST_F(TasksE2E, StartingARunningTaskStopsTheOldRunFirst) {
    const Project project = makeProject(
        QStringLiteral("restart"), R"({"name": "Restart", "scripts": {"dev": "bun dev.js"}})",
        {{QStringLiteral("dev.js"), "console.log('up ' + process.pid);\nsetInterval(() => {}, 1000);\n"}});
    const Task dev{QStringLiteral("dev"), {}};
    TaskService service;
    Reports first;
    Reports second;
    bool firstStopped = false;
    QCoro::waitFor(service.startTask(
        project, dev, [&](const QString& chunk) { first.chunks.append(chunk); },
        [&](int code) {
            first.exitCode = code;
            // Reads the stop mark inside the exit callback, where it still answers true for a run
            // ended by the restart.
            firstStopped = service.wasTaskExplicitlyStopped(project, dev);
        }));
    ASSERT_TRUE(waitUntil([&] { return first.output().contains(QStringLiteral("up ")); }, 30000));
    const qint64 firstPid =
        QRegularExpression(QStringLiteral("up (\\d+)")).match(first.output()).captured(1).toLongLong();

    // Starting again must stop the first run before it returns: the first exit is recorded, the
    // first process is gone, and the task is running again.
    start(service, project, dev, second);
    ASSERT_TRUE(first.exitCode.has_value());
    EXPECT_TRUE(firstStopped);
    EXPECT_FALSE(ProcessProbe::isAlive(firstPid));
    EXPECT_TRUE(service.isTaskRunning(project, dev));
    ASSERT_TRUE(waitUntil([&] { return second.output().contains(QStringLiteral("up ")); }, 30000));
    EXPECT_FALSE(second.exitCode.has_value());
    // dispose ends the second run, and the second run then reports its exit.
    QCoro::waitFor(service.dispose());
    EXPECT_TRUE(waitUntil([&] { return second.exitCode.has_value(); }));
}
