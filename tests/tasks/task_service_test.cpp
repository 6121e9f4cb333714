/*
 * Drives TaskService against shell scripts kept in a temporary home, and checks how starting,
 * restarting, stopping and disposing a task are reported through its output and exit callbacks.
 * Each test builds a Project over a folder whose scripts/<name>.sh is the script the run executes.
 * It starts the task through QCoro::waitFor and polls with waitUntil for output or an exit code.
 * Exit callbacks query wasTaskExplicitlyStopped and isTaskRunning from inside themselves, because
 * the tests fix what those answer during the exit report, which differs from what they answer
 * afterwards. The last test tags every process of a run with an inherited environment variable and
 * counts those processes with ProcessProbe.
 */
#include "services/task_service.h"
#include "support/process_probe.h"
#include "support/release_host.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

// Collects one run's reports: all output chunks joined together, and, for each exit call, the code
// and what wasTaskExplicitlyStopped answered at that moment, so a test can also tell how many
// times exit fired.
struct Reports {
    QString output;
    QList<int> exits;
    QList<bool> stoppedAtExit;
};

} // namespace

TEST(TaskService, RestartingARunningTaskStopsTheOldRunFirst) {
    TempHome home;
    installStandInBun();
    const QString folder = home.makeDir(QStringLiteral("site"));
    home.writeFile(QStringLiteral("site/scripts/long.sh"), "echo up\nexec sleep 60\n");
    const Project project(QStringLiteral("Site"), folder);
    const Task task{QStringLiteral("long"), QStringLiteral("x")};
    TaskService service;

    Reports first;
    Reports second;
    // Builds an output/exit callback pair bound to one Reports. The exit handler reads the stop
    // mark inside the callback because the mark answers true only once, as the end of this test
    // shows.
    auto callbacks = [&service, &project, &task](Reports& run) {
        return std::make_pair([&run](const QString& chunk) { run.output += chunk; },
                              [&run, &service, &project, &task](int code) {
                                  run.exits.append(code);
                                  run.stoppedAtExit.append(service.wasTaskExplicitlyStopped(project, task));
                              });
    };
    auto [out1, exit1] = callbacks(first);
    // The script prints "up" and then execs sleep, so the run stays alive until something ends it.
    // Waiting for "up" makes sure the first run has really started before the restart.
    QCoro::waitFor(service.startTask(project, task, out1, exit1));
    ASSERT_TRUE(service.isTaskRunning(project, task));
    ASSERT_TRUE(waitUntil([&] { return first.output.contains(QStringLiteral("up")); }));

    auto [out2, exit2] = callbacks(second);
    // Starting the same task while it runs must finish stopping the first run before this call
    // returns, so the first exit is already recorded without any waiting.
    QCoro::waitFor(service.startTask(project, task, out2, exit2));
    // The old run ended before the new one started, and was reported as stopped.
    ASSERT_EQ(first.exits.size(), 1);
    EXPECT_TRUE(first.stoppedAtExit.at(0));
    EXPECT_TRUE(service.isTaskRunning(project, task));
    ASSERT_TRUE(waitUntil([&] { return second.output.contains(QStringLiteral("up")); }));
    // The second run is still sleeping, so its exit must not have fired yet.
    EXPECT_TRUE(second.exits.isEmpty());

    // Stopping a task that is not running sets no mark.
    const Task other{QStringLiteral("other"), QStringLiteral("x")};
    // This task was never started, and stopping it must leave no stop mark behind.
    QCoro::waitFor(service.stopTask(project, other));
    EXPECT_FALSE(service.wasTaskExplicitlyStopped(project, other));

    // After a stop the mark answers true once.
    QCoro::waitFor(service.stopTask(project, task));
    ASSERT_TRUE(waitUntil([&] { return second.exits.size() == 1; }));
    EXPECT_TRUE(second.stoppedAtExit.at(0));
    // The mark was already read as true inside the exit callback; reading it again now gives
    // false, and the task no longer counts as running.
    EXPECT_FALSE(service.wasTaskExplicitlyStopped(project, task));
    EXPECT_FALSE(service.isTaskRunning(project, task));
}

TEST(TaskService, AnExitIsReportedWhileTheTaskStillCountsAsRunning) {
    TempHome home;
    installStandInBun();
    const QString folder = home.makeDir(QStringLiteral("site"));
    home.writeFile(QStringLiteral("site/scripts/quick.sh"), "exit 7\n");
    const Project project(QStringLiteral("Site"), folder);
    const Task task{QStringLiteral("quick"), QStringLiteral("x")};
    TaskService service;
    std::optional<int> code;
    bool runningDuringExit = false;
    // The script exits with 7 at once. The exit callback runs while the service still lists the
    // task as running, and the task is dropped only after the callback returns, which the checks
    // below confirm.
    QCoro::waitFor(service.startTask(
        project, task, [](const QString&) {},
        [&](int exitCode) {
            code = exitCode;
            runningDuringExit = service.isTaskRunning(project, task);
        }));
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 7);
    EXPECT_TRUE(runningDuringExit);
    EXPECT_FALSE(service.isTaskRunning(project, task));
    // A task that ended by itself carries no stop mark.
    EXPECT_FALSE(service.wasTaskExplicitlyStopped(project, task));
}

TEST(TaskService, AStartThatDownloadsTheRuntimeSaysSoInTheTasksOutput) {
    struct Case {
        const char* name;
        bool trusted;
        QStringList expectedLines; // in this order, each the start of an output line
        int exitCode;
    };
    // The trusted case expects the download notice, then a progress line that starts with the same
    // text plus a space, then the script's own "hello". The untrusted case sets the expected
    // checksum to that of a different archive, so the start fails with exit code -1 and the error
    // follows the notice.
    const Case cases[] = {
        {"the download, its progress, then the task",
         true,
         {QStringLiteral("Downloading Bun 1.3.2…"), QStringLiteral("Downloading Bun 1.3.2… "),
          QStringLiteral("hello")},
         0},
        {"a download that is not the published one",
         false,
         {QStringLiteral("Downloading Bun 1.3.2…"),
          QStringLiteral(
              "Error starting task: Exception: The downloaded Bun 1.3.2 does not match its published "
              "checksum")},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        ReleaseHost host;
        // The local release host serves a zip whose only entry, bun-linux-x64/bun, holds
        // standInBunScript(). There is no installStandInBun call here, so the service has to
        // download the runtime.
        host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBunScript()}}));
        if (!c.trusted) {
            ReleaseHost::setExpectedSha256(ReleaseHost::sha256("another archive"));
        }
        const QString folder = home.makeDir(QStringLiteral("site"));
        home.writeFile(QStringLiteral("site/scripts/hello.sh"), "echo hello\n");
        const Project project(QStringLiteral("Site"), folder);
        TaskService service;
        QString output;
        std::optional<int> code;
        QCoro::waitFor(service.startTask(
            project, Task{QStringLiteral("hello"), QStringLiteral("x")},
            [&](const QString& chunk) { output += chunk; }, [&](int exitCode) { code = exitCode; }));
        ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
        EXPECT_EQ(*code, c.exitCode);
        // Ordered-prefix match: for each expected line, scan forward to the next line that starts
        // with it; running past the end means the line is missing or out of order. The index moves
        // one past each match, so the notice and the progress line, which shares its prefix, must
        // land on two separate lines.
        const QStringList lines = output.split(QLatin1Char('\n'));
        qsizetype at = 0;
        for (const QString& expected : c.expectedLines) {
            while (at < lines.size() && !lines[at].startsWith(expected)) {
                ++at;
            }
            EXPECT_LT(at, lines.size()) << expected.toStdString() << " missing or out of order in:\n"
                                        << output.toStdString();
            ++at;
        }
    }
}

TEST(TaskService, WhatARunLeftBehindEndsWithTheRun) {
    // A script that leaves a process in a new session and a double-forked one, then stays (a task in the
    // window) or ends (a launch's build). They end on Stop, at quit, and with the build's script.
    struct Case {
        const char* name;
        const char* afterwards;
        // What finishes the run: stopTask, dispose of the whole service, or nothing when the
        // script exits on its own.
        std::function<void(TaskService&, const Project&, const Task&)> end;
    };
    const Case cases[] = {
        {"stopped", "exec sleep 60",
         [](TaskService& service, const Project& project, const Task& task) {
             QCoro::waitFor(service.stopTask(project, task));
         }},
        {"at quit", "exec sleep 60",
         [](TaskService& service, const Project&, const Task&) { QCoro::waitFor(service.dispose()); }},
        {"a build whose script has ended", "exit 0", [](TaskService&, const Project&, const Task&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        installStandInBun();
        // Every process of the run inherits the marker, wherever it moves.
        const QByteArray marker = "VORN_RUN_MARKER=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
        // Set in this process's environment just before the start so the run inherits it, and
        // unset right after so later runs do not carry it.
        qputenv("VORN_RUN_MARKER", marker.mid(marker.indexOf('=') + 1));
        const QString folder = home.makeDir(QStringLiteral("site"));
        home.writeFile(QStringLiteral("site/scripts/leave.sh"),
                       QByteArray("setsid sleep 60 &\n(sleep 60 &)\necho ready\n") + c.afterwards + '\n');
        const Project project(QStringLiteral("Site"), folder);
        const Task task{QStringLiteral("leave"), QStringLiteral("x")};
        TaskService service;
        QString output;
        std::optional<int> code;
        QCoro::waitFor(service.startTask(
            project, task, [&](const QString& chunk) { output += chunk; },
            [&](int exitCode) { code = exitCode; }));
        qunsetenv("VORN_RUN_MARKER");
        ASSERT_TRUE(waitUntil([&] { return output.contains(QStringLiteral("ready")); }))
            << output.toStdString();
        if (QByteArray(c.afterwards).startsWith("exec")) {
            // Three or more carriers can be counted only while the script itself is alive. With
            // "exit 0" the script may already be gone, so only the exec cases check the count.
            EXPECT_GE(ProcessProbe::carrying(marker).size(), 3); // the script and what it left
        }

        c.end(service, project, task);
        ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
        if (QByteArray(c.afterwards) == "exit 0") {
            // Code 0 is the script's own exit status, even though the processes it left behind
            // were ended by the service.
            EXPECT_EQ(*code, 0); // the script's own end, though what it left was killed
        }
        // No process carrying the marker may outlive the run, whichever way the run ended.
        EXPECT_EQ(ProcessProbe::carrying(marker), QList<qint64>());
        // Kills any survivors so that a failing case does not leave sleeps running into the next
        // one.
        ProcessProbe::killCarrying(marker);
    }
}
