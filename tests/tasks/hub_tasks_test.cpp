#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "services/task_service.h"
#include "support/process_probe.h"
#include "support/records.h"
#include "support/release_host.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

namespace {

const QByteArray packageJson = R"({
  "name": "Site",
  "dependencies": {"left-pad": "1.3.0"},
  "scripts": {"three": "x", "fail": "x", "long": "x", "flood": "x", "marker": "x"}
})";

// A hub over one project whose scripts are the shell scripts below.
class HubTasks : public ::testing::Test {
protected:
    void SetUp() override {
        folder = home.makeDir(QStringLiteral("site"));
        home.writeFile(QStringLiteral("site/package.json"), packageJson);
        home.writeFile(QStringLiteral("site/scripts/three.sh"), "echo one\necho two\necho three\n");
        home.writeFile(QStringLiteral("site/scripts/fail.sh"), "echo failing >&2\nexit 1\n");
        home.writeFile(QStringLiteral("site/scripts/long.sh"),
                       "echo pid $$\nsleep 60 &\nwhile true; do echo tick; sleep 0.1; done\n");
        home.writeFile(QStringLiteral("site/scripts/flood.sh"), "seq 1 25000\n");
        home.writeFile(QStringLiteral("site/scripts/marker.sh"), "touch started.marker\nexec sleep 60\n");
        QCoro::waitFor(
            PreferencesService::instance().saveProjects({Project(QStringLiteral("Site"), folder)}));
        hub = std::make_unique<ProjectProvider>();
        ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
        ASSERT_EQ(hub->projects().size(), 1);
    }

    void TearDown() override { hub.reset(); }

    [[nodiscard]] Project project() const { return hub->projects().at(0); }
    [[nodiscard]] Task task(const QString& name) const { return taskOf(project(), name); }
    // What a task has printed so far; its record holds its output once the run ended.
    [[nodiscard]] QString liveOutput(const QString& name) const {
        return hub->taskOutput(TaskUtils::getTaskKey(project(), task(name)));
    }
    // Waits until the listed record's task `name` has `status`.
    bool waitForStatus(const QString& name, TaskStatus status, int timeoutMs = 10000) {
        return waitUntil([&] { return task(name).status == status; }, timeoutMs);
    }
    static QStringList nonEmptyLines(const QString& text) {
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempHome home;
    QString folder;
    std::unique_ptr<ProjectProvider> hub;
};

} // namespace

TEST_F(HubTasks, RunsAScriptToSuccessAndAFailureWithItsCode) {
    installStandInBun();
    const Project p = project();
    hub->toggleTask(p, task(QStringLiteral("three")));
    // Running at once, selected, output emptied.
    EXPECT_EQ(task(QStringLiteral("three")).status, TaskStatus::running);
    ASSERT_TRUE(hub->selectedTask().has_value());
    EXPECT_EQ(hub->selectedTask()->name, "three");
    ASSERT_TRUE(waitForStatus(QStringLiteral("three"), TaskStatus::success));
    const Task done = task(QStringLiteral("three"));
    EXPECT_EQ(nonEmptyLines(done.output), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(done.lastExitCode, 0);
    EXPECT_TRUE(hub->selectedTask()->isSameObject(done));
    EXPECT_TRUE(hub->taskBuffers().contains(TaskUtils::getTaskKey(p, done)));

    hub->toggleTask(p, task(QStringLiteral("fail")));
    ASSERT_TRUE(waitForStatus(QStringLiteral("fail"), TaskStatus::failed));
    EXPECT_EQ(task(QStringLiteral("fail")).lastExitCode, 1);
    EXPECT_EQ(nonEmptyLines(task(QStringLiteral("fail")).output), QStringList{"failing"});

    // Starting it again empties buffer and output before the new process runs; the old code is kept but
    // the status says running.
    hub->toggleTask(p, task(QStringLiteral("fail")));
    const Task again = task(QStringLiteral("fail"));
    EXPECT_EQ(again.status, TaskStatus::running);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(hub->taskBuffers().value(TaskUtils::getTaskKey(p, again))->content(), "");
    ASSERT_TRUE(waitForStatus(QStringLiteral("fail"), TaskStatus::failed));

    // The install task runs the runtime's install.
    hub->toggleTask(p, task(QStringLiteral("install")));
    ASSERT_TRUE(waitForStatus(QStringLiteral("install"), TaskStatus::success));
    EXPECT_EQ(nonEmptyLines(task(QStringLiteral("install")).output), QStringList{"stand-in install"});
}

TEST_F(HubTasks, StopEndsTheTreeAndKeepsTheOutput) {
    installStandInBun();
    const Project p = project();
    hub->toggleTask(p, task(QStringLiteral("long")));
    ASSERT_TRUE(
        waitUntil([&] { return liveOutput(QStringLiteral("long")).contains(QStringLiteral("tick")); }));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("pid (\\d+)")).match(liveOutput(QStringLiteral("long")));
    ASSERT_TRUE(match.hasMatch());
    const qint64 group = ProcessProbe::groupOf(match.captured(1).toLongLong());
    ASSERT_GT(group, 0);
    EXPECT_GE(ProcessProbe::livingInGroup(group).size(), 2);

    QCoro::waitFor(hub->toggleTask(p, task(QStringLiteral("long"))));
    ASSERT_TRUE(waitForStatus(QStringLiteral("long"), TaskStatus::idle));
    const Task stopped = task(QStringLiteral("long"));
    EXPECT_TRUE(stopped.output.contains(QStringLiteral("tick")));
    EXPECT_FALSE(stopped.lastExitCode.has_value());
    EXPECT_FALSE(hub->taskService().isTaskRunning(p, stopped));
    EXPECT_FALSE(hub->taskService().wasTaskExplicitlyStopped(p, stopped)); // consumed by the hub
    EXPECT_TRUE(waitUntil([&] { return ProcessProbe::livingInGroup(group).isEmpty(); }, 3000));
}

TEST_F(HubTasks, KeepsTheLastTenThousandLinesAndShowsThemBeforeTheExit) {
    installStandInBun();
    const Project p = project();
    // Whenever the status leaves running, the output must already be complete.
    QString outputAtExit;
    int notifications = 0;
    QObject::connect(hub.get(), &ProjectProvider::changed, [&] {
        ++notifications;
        const Task t = taskOf(project(), QStringLiteral("flood"));
        if (t.status == TaskStatus::success && outputAtExit.isNull()) {
            outputAtExit = t.output;
        }
    });
    hub->toggleTask(p, task(QStringLiteral("flood")));
    ASSERT_TRUE(waitForStatus(QStringLiteral("flood"), TaskStatus::success));
    const QString output = task(QStringLiteral("flood")).output;
    EXPECT_EQ(outputAtExit, output);
    const auto buffer = hub->taskBuffers().value(TaskUtils::getTaskKey(p, task(QStringLiteral("flood"))));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->lineCount(), 10000);
    EXPECT_EQ(buffer->content(), output);
    // Lines come out whole however the pipe cut them: the last 10000 lines, the last one being the empty
    // line after the final line feed.
    QStringList printed;
    for (int i = 15002; i <= 25000; ++i) {
        printed.append(QString::number(i));
    }
    EXPECT_EQ(output, printed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    EXPECT_GE(notifications, 2);
}

TEST_F(HubTasks, APressWhileStartingStopsTheStartAndNeverRunsTwo) {
    // No runtime yet: the start waits for a download the release host holds back.
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBunScript()}}));
    host.hold();
    const Project p = project();
    const QString marker = QDir(folder).filePath(QStringLiteral("started.marker"));

    hub->toggleTask(p, task(QStringLiteral("marker")));
    ASSERT_TRUE(waitUntil([&] { return host.heldCount() == 1; }));
    EXPECT_EQ(task(QStringLiteral("marker")).status, TaskStatus::running);
    EXPECT_TRUE(hub->taskService().isTaskStarting(p, task(QStringLiteral("marker"))));

    // The second press stops the start: the task is idle at once and no process will be made for it.
    QCoro::waitFor(hub->toggleTask(p, task(QStringLiteral("marker"))));
    EXPECT_EQ(task(QStringLiteral("marker")).status, TaskStatus::idle);
    EXPECT_FALSE(hub->taskService().isTaskStarting(p, task(QStringLiteral("marker"))));

    // A third press starts again and joins the same download.
    hub->toggleTask(p, task(QStringLiteral("marker")));
    EXPECT_EQ(task(QStringLiteral("marker")).status, TaskStatus::running);
    host.release();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }));
    EXPECT_EQ(host.requestCount(), 1);
    // The script can write its marker before the start's news reaches this event loop.
    EXPECT_TRUE(
        waitUntil([&] { return hub->taskService().isTaskRunning(p, task(QStringLiteral("marker"))); }));
    // Exactly one process runs the script.
    QTest::qWait(200);
    int scripts = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).symLinkTarget();
        if (cwd == folder && ProcessProbe::isAlive(entry.toLongLong())) {
            ++scripts;
        }
    }
    EXPECT_EQ(scripts, 1);

    QCoro::waitFor(hub->toggleTask(p, task(QStringLiteral("marker"))));
    ASSERT_TRUE(waitForStatus(QStringLiteral("marker"), TaskStatus::idle));
}

TEST_F(HubTasks, AStartThatCannotGetTheRuntimeFails) {
    ReleaseHost host;
    qputenv("MASTER_VORN_BUN_RELEASE_HOST", "http://127.0.0.1:1");
    const Project p = project();
    hub->toggleTask(p, task(QStringLiteral("three")));
    ASSERT_TRUE(waitForStatus(QStringLiteral("three"), TaskStatus::failed));
    const Task failed = task(QStringLiteral("three"));
    EXPECT_EQ(failed.lastExitCode, -1);
    // The attempted download is named first, then why the task could not start.
    EXPECT_TRUE(failed.output.startsWith(
        QStringLiteral("Downloading Bun 1.3.2…\nError starting task: Exception: Failed to download bun: ")))
        << failed.output.toStdString();
    EXPECT_TRUE(failed.output.endsWith(QLatin1Char('\n')));
    EXPECT_FALSE(hub->taskService().isTaskRunning(p, failed));
}

TEST_F(HubTasks, DisposeKillsRunningTasksWithoutWaiting) {
    installStandInBun();
    const Project p = project();
    hub->toggleTask(p, task(QStringLiteral("long")));
    ASSERT_TRUE(
        waitUntil([&] { return liveOutput(QStringLiteral("long")).contains(QStringLiteral("tick")); }));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("pid (\\d+)")).match(liveOutput(QStringLiteral("long")));
    ASSERT_TRUE(match.hasMatch());
    const qint64 group = ProcessProbe::groupOf(match.captured(1).toLongLong());

    QSignalSpy spy(hub.get(), &ProjectProvider::changed);
    hub->dispose();
    EXPECT_TRUE(hub->taskBuffers().isEmpty());
    // The kill went out inside dispose(): the group dies without the event loop running once more.
    QDeadlineTimer deadline(3000);
    while (!ProcessProbe::livingInGroup(group).isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(ProcessProbe::livingInGroup(group).isEmpty());
    hub.reset();
    QTest::qWait(100);
    EXPECT_EQ(spy.count(), 0);
}
