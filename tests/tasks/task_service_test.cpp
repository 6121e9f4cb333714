#include "services/task_service.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A stand-in runtime that runs "scripts/NAME.sh" for "run NAME".
void installStandInBun() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("binaries/bun-1.3.2"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("bun")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n[ \"$1\" = run ] && exec /bin/sh \"./scripts/$2.sh\"\nexit 64\n");
    file.close();
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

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
    auto callbacks = [&service, &project, &task](Reports& run) {
        return std::make_pair([&run](const QString& chunk) { run.output += chunk; },
                              [&run, &service, &project, &task](int code) {
                                  run.exits.append(code);
                                  run.stoppedAtExit.append(service.wasTaskExplicitlyStopped(project, task));
                              });
    };
    auto [out1, exit1] = callbacks(first);
    QCoro::waitFor(service.startTask(project, task, out1, exit1));
    ASSERT_TRUE(service.isTaskRunning(project, task));
    ASSERT_TRUE(waitUntil([&] { return first.output.contains(QStringLiteral("up")); }));

    auto [out2, exit2] = callbacks(second);
    QCoro::waitFor(service.startTask(project, task, out2, exit2));
    // The old run ended before the new one started, and was reported as stopped.
    ASSERT_EQ(first.exits.size(), 1);
    EXPECT_TRUE(first.stoppedAtExit.at(0));
    EXPECT_TRUE(service.isTaskRunning(project, task));
    ASSERT_TRUE(waitUntil([&] { return second.output.contains(QStringLiteral("up")); }));
    EXPECT_TRUE(second.exits.isEmpty());

    // Stopping a task that is not running sets no mark.
    const Task other{QStringLiteral("other"), QStringLiteral("x")};
    QCoro::waitFor(service.stopTask(project, other));
    EXPECT_FALSE(service.wasTaskExplicitlyStopped(project, other));

    // After a stop the mark answers true once.
    QCoro::waitFor(service.stopTask(project, task));
    ASSERT_TRUE(waitUntil([&] { return second.exits.size() == 1; }));
    EXPECT_TRUE(second.stoppedAtExit.at(0));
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
    EXPECT_FALSE(service.wasTaskExplicitlyStopped(project, task));
}
