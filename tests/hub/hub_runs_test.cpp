// Runs belong to their key (folder and task or launch target name), not to the record the press came from:
// package.json read again while a task or launch runs, and a folder removed while something of it runs.

#include "hub_fixture.h"
#include "platform/binary_names.h"
#include "services/launch_service.h"
#include "services/task_service.h"
#include "support/fake_hosting_service.h"
#include "support/process_probe.h"
#include "support/records.h"
#include "support/release_host.h"
#include "support/stand_in_bun.h"
#include "utils/task_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

constexpr auto apiKey = "key-123";

// A task that runs until it is stopped (with a child in its group), and a build that waits for the test to
// let it finish, logging each start.
constexpr auto longScript = "echo pid $$\nsleep 60 &\nwhile true; do echo tick; sleep 0.1; done\n";
constexpr auto buildScript = "echo started >> builds.log\nwhile [ ! -f release ]; do sleep 0.05; done\n";
constexpr auto markerScript = "touch started.marker\nexec sleep 60\n";

// Where the runtime is installed (the temp home's app data folder).
QString managedBunPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath("binaries/bun-1.3.2/" + BinaryNames::executableName("bun"));
}

class HubRuns : public HubTest {
protected:
    void SetUp() override {
        FakeHostingService::trustInProcess();
        service = std::make_unique<FakeHostingService>();
        service->addApiKey(apiKey, {Team{QStringLiteral("team-1"), QStringLiteral("Team One")}});
    }

    // package.json of a folder with the scripts "long" and "marker", optionally "build", and the launch
    // target "live" on the fake service.
    QByteArray packageJson(const QString& name, const QString& domain, bool withBuild) const {
        const QString build = withBuild ? QStringLiteral(R"(, "build": "x")") : QString();
        return QStringLiteral(R"({"name": "%1", "scripts": {"long": "x", "marker": "x"%2},
            "vorn": {"directory": "public", "sites": {"live": {"domain": "%3", "service": "%4"}}}})")
            .arg(name, build, domain, service->service())
            .toUtf8();
    }

    // A stored folder `name` with its scripts and pages; the hub is started over it.
    QString makeSiteFolder(const QString& name, bool withBuild) {
        const QString folder = makeProject(name, packageJson(name, domainOf(name), withBuild));
        home.writeFile(name + "/scripts/long.sh", longScript);
        home.writeFile(name + "/scripts/build.sh", buildScript);
        home.writeFile(name + "/scripts/marker.sh", markerScript);
        home.writeFile(name + "/public/index.html", "<h1>" + name.toUtf8() + "</h1>");
        return folder;
    }

    static QString domainOf(const QString& name) { return name + QStringLiteral(".example"); }

    void storeKey() const {
        QCoro::waitFor(
            PreferencesService::instance().setApiKeys({{service->service(), QString::fromLatin1(apiKey)}}));
    }

    [[nodiscard]] Project listed() const { return hub->projects().at(0); }
    // What the task "long" of `project` has printed so far: a running task's output lives in the hub's
    // buffer.
    [[nodiscard]] QString liveOutput(const Project& project) const {
        return hub->taskOutput(TaskUtils::getTaskKey(project, taskOf(project, "long")));
    }
    [[nodiscard]] static qint64 scriptPid(const QString& output) {
        return QRegularExpression(QStringLiteral("pid (\\d+)")).match(output).captured(1).toLongLong();
    }
    [[nodiscard]] QString launchKey(const QString& folder) const {
        return LaunchService::launchKey(folder, QStringLiteral("live"));
    }
    [[nodiscard]] int discoveries() const {
        return service->requestCount(QStringLiteral("/.well-known/web-publication-protocol"));
    }

    std::unique_ptr<FakeHostingService> service;
};

} // namespace

TEST_F(HubRuns, AReloadedRowShowsTheRunOfItsKeyAndItsButtonEndsThatRun) {
    enum class Run { task, launchInBuild, launchAskingForTeam };
    enum class Rewrite { outsideEdit, configurationSaved };
    enum class Then { pressReloadedRow, answerTeam };
    struct Case {
        const char* name;
        Run run;
        Rewrite rewrite;
        Then then;
        TaskStatus outcome;
        const char* lastStepMessage; // of a launch that did not succeed
    };
    const std::vector<Case> cases = {
        {"task-edit", Run::task, Rewrite::outsideEdit, Then::pressReloadedRow, TaskStatus::idle, ""},
        {"task-config", Run::task, Rewrite::configurationSaved, Then::pressReloadedRow, TaskStatus::idle, ""},
        {"build-edit", Run::launchInBuild, Rewrite::outsideEdit, Then::pressReloadedRow, TaskStatus::failed,
         "Cancelled"},
        {"build-config", Run::launchInBuild, Rewrite::configurationSaved, Then::pressReloadedRow,
         TaskStatus::failed, "Cancelled"},
        {"team-edit", Run::launchAskingForTeam, Rewrite::outsideEdit, Then::pressReloadedRow,
         TaskStatus::failed, "Team selection cancelled or unavailable"},
        {"team-answered", Run::launchAskingForTeam, Rewrite::outsideEdit, Then::answerTeam,
         TaskStatus::success, ""},
    };
    installStandInBun();
    storeKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const bool isLaunch = c.run != Run::task;
        const QString folder = makeSiteFolder(name, c.run == Run::launchInBuild);
        if (c.run == Run::launchAskingForTeam) {
            service->setDomainTeam(domainOf(name), "team-1");
        }
        store({folder});
        startHub();
        const int discoveriesBefore = discoveries();
        const int finalizedBefore = service->finalizedCount();
        const Project before = listed();

        // 1. The run, well under way.
        if (isLaunch) {
            hub->toggleLaunch(before, before.sites().first());
        } else {
            hub->toggleTask(before, taskOf(before, "long"));
        }
        switch (c.run) {
        case Run::task:
            ASSERT_TRUE(waitUntil([&] { return liveOutput(before).contains("tick"); }));
            break;
        case Run::launchInBuild:
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/builds.log"); }));
            break;
        case Run::launchAskingForTeam:
            ASSERT_TRUE(waitUntil([&] { return hub->teamQuestion().has_value(); }, 30000));
            break;
        }

        // 2. package.json is written again (same tasks and target, a new name) and read back.
        const QByteArray rewritten =
            packageJson(name + "-renamed", domainOf(name), c.run == Run::launchInBuild);
        home.writeFile(name + "/package.json", rewritten);
        if (c.rewrite == Rewrite::configurationSaved) {
            // What the configuration form does after its write: hand the hub the record it read back.
            QCoro::waitFor(hub->updateProjectAfterConfiguration(
                Project::fromPackageJson(folder, Json::parse(rewritten.toStdString()))));
        }
        ASSERT_TRUE(waitUntil([&] { return listed().name() == name + "-renamed"; }));
        QTest::qWait(100); // a second read of the same save may still land
        const Project reloaded = listed();
        ASSERT_FALSE(reloaded.isSameObject(before));

        // 3. The reloaded row shows the run, and what the run reports keeps landing on it.
        if (isLaunch) {
            const Site row = listed().sites().first();
            EXPECT_EQ(row.status, TaskStatus::running);
            EXPECT_FALSE(row.steps.isEmpty());
            ASSERT_TRUE(hub->selectedSite().has_value());
            EXPECT_TRUE(hub->selectedSite()->isSameObject(row));
            EXPECT_EQ(hub->isTeamSelectionPendingFor(row), c.run == Run::launchAskingForTeam);
        } else {
            const Task row = taskOf(listed(), "long");
            EXPECT_EQ(row.status, TaskStatus::running);
            EXPECT_TRUE(liveOutput(reloaded).contains("tick"));
            ASSERT_TRUE(hub->selectedTask().has_value());
            EXPECT_TRUE(hub->selectedTask()->isSameObject(row));
            const qsizetype length = liveOutput(reloaded).size();
            ASSERT_TRUE(waitUntil([&] { return liveOutput(listed()).size() > length; }));
        }

        // 4. The reloaded row's button (or the team answer).
        const qint64 script = isLaunch ? 0 : scriptPid(liveOutput(listed()));
        if (c.then == Then::answerTeam) {
            hub->completeTeamSelection("team-1");
        } else if (isLaunch) {
            QCoro::waitFor(hub->toggleLaunch(listed(), listed().sites().first()));
        } else {
            QCoro::waitFor(hub->toggleTask(listed(), taskOf(listed(), "long")));
        }
        home.writeFile(name + "/release", ""); // a build may finish now

        // 5. One run, ended once, its outcome on the row.
        const auto status = [&] {
            return isLaunch ? listed().sites().first().status : taskOf(listed(), "long").status;
        };
        ASSERT_TRUE(waitUntil([&] { return status() != TaskStatus::running; }, 30000));
        EXPECT_EQ(status(), c.outcome);
        if (isLaunch) {
            const Site row = listed().sites().first();
            EXPECT_TRUE(waitUntil([&] { return !hub->isLaunchRunning(launchKey(folder)); }));
            if (c.outcome != TaskStatus::success) {
                EXPECT_EQ(row.steps.last().message, QString::fromLatin1(c.lastStepMessage));
            }
            EXPECT_TRUE(hub->selectedSite()->isSameObject(row));
            EXPECT_FALSE(hub->teamQuestion().has_value());
            EXPECT_EQ(service->finalizedCount() - finalizedBefore, c.outcome == TaskStatus::success ? 1 : 0);
            EXPECT_EQ(discoveries() - discoveriesBefore, c.run == Run::launchInBuild ? 0 : 1);
            if (c.run == Run::launchInBuild) {
                EXPECT_EQ(readFileBytes(folder + "/builds.log"), "started\n");
            }
        } else {
            const Task row = taskOf(listed(), "long");
            EXPECT_TRUE(row.output.contains("tick"));
            EXPECT_EQ(row.output.count(QStringLiteral("pid ")), 1);
            EXPECT_FALSE(hub->taskService().isTaskRunning(listed(), row));
            EXPECT_TRUE(ProcessProbe::livingInGroup(script).isEmpty());
            EXPECT_TRUE(hub->selectedTask()->isSameObject(row));
        }
        hub.reset();
    }
}

TEST_F(HubRuns, ARunWhoseScriptWasRenamedAwayAndBackStillShowsAndStops) {
    installStandInBun();
    const QString folder = makeSiteFolder("renamed", false);
    store({folder});
    startHub();
    hub->toggleTask(listed(), taskOf(listed(), "long"));
    ASSERT_TRUE(waitUntil([&] { return liveOutput(listed()).contains("tick"); }));
    const qint64 script = scriptPid(liveOutput(listed()));

    // The script is renamed in package.json: no row shows its run, which goes on.
    home.writeFile("renamed/package.json",
                   packageJson("renamed", domainOf("renamed"), false).replace(R"("long")", R"("longer")"));
    ASSERT_TRUE(waitUntil([&] { return listed().tasks().first().name == "longer"; }));
    EXPECT_TRUE(ProcessProbe::isAlive(script));

    // Renamed back: the row of that key shows the run again, and its button stops it.
    home.writeFile("renamed/package.json", packageJson("renamed", domainOf("renamed"), false));
    ASSERT_TRUE(waitUntil([&] { return listed().tasks().first().name == "long"; }));
    EXPECT_EQ(taskOf(listed(), "long").status, TaskStatus::running);
    EXPECT_TRUE(liveOutput(listed()).contains("tick"));
    QCoro::waitFor(hub->toggleTask(listed(), taskOf(listed(), "long")));
    ASSERT_TRUE(waitUntil([&] { return taskOf(listed(), "long").status == TaskStatus::idle; }));
    EXPECT_TRUE(ProcessProbe::livingInGroup(script).isEmpty());
}

TEST_F(HubRuns, RemovingAFolderEndsEverythingOfIt) {
    enum class Situation {
        taskStarting,
        launchWaitingForKey,
        configurationOpen,
        launchTargetFormOpen,
        reloaded
    };
    struct Case {
        const char* name;
        Situation situation;
    };
    const std::vector<Case> cases = {
        {"starting", Situation::taskStarting},
        {"keyless", Situation::launchWaitingForKey},
        {"configuring", Situation::configurationOpen},
        {"adding-target", Situation::launchTargetFormOpen},
        {"reloaded", Situation::reloaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        // The reloaded folder's launch waits in its build, where only its cancellation flag can stop it.
        const bool withBuild = c.situation == Situation::reloaded;
        const QString folder = makeSiteFolder(name, withBuild);
        const QString other = makeSiteFolder(name + "-other", false);
        QCoro::waitFor(PreferencesService::instance().setApiKeys({}));
        std::unique_ptr<ReleaseHost> host;
        store({folder, other});
        startHub();
        const int requestsBefore = static_cast<int>(service->requests().size());
        const Project project = listed();
        ASSERT_EQ(project.path(), folder);
        qint64 script = 0;

        switch (c.situation) {
        case Situation::taskStarting: {
            // No runtime yet (this row comes first): the start waits for a download that is held back.
            ASSERT_FALSE(QFileInfo::exists(managedBunPath()));
            host = std::make_unique<ReleaseHost>();
            host->serveArchive(ReleaseHost::makeZip({{"bun-linux-x64/bun", standInBunScript()}}));
            host->hold();
            hub->toggleTask(project, taskOf(project, "marker"));
            ASSERT_TRUE(waitUntil([&] { return host->heldCount() == 1; }));
            ASSERT_TRUE(hub->taskService().isTaskStarting(project, taskOf(project, "marker")));
            break;
        }
        case Situation::launchWaitingForKey:
            QCoro::waitFor(hub->toggleLaunch(project, project.sites().first()));
            ASSERT_TRUE(std::holds_alternative<PaneMode::Settings>(hub->rightPaneMode()));
            break;
        case Situation::configurationOpen:
            hub->showProjectConfiguration(project);
            break;
        case Situation::launchTargetFormOpen:
            hub->showLaunchCreation(project);
            break;
        case Situation::reloaded: {
            installStandInBun();
            storeKey();
            hub->toggleTask(project, taskOf(project, "long"));
            hub->toggleLaunch(project, project.sites().first());
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/builds.log"); }));
            ASSERT_TRUE(waitUntil([&] { return liveOutput(project).contains("tick"); }));
            script = scriptPid(liveOutput(project));
            // An outside edit replaces the record while both run.
            home.writeFile(name + "/package.json", packageJson(name + "-renamed", domainOf(name), true));
            ASSERT_TRUE(waitUntil([&] { return listed().name() == name + "-renamed"; }));
            break;
        }
        }

        QCoro::waitFor(hub->removeProject(listed()));

        // The folder is gone from the list, the stored list and the right pane.
        ASSERT_EQ(hub->projects().size(), 1);
        EXPECT_EQ(hub->projects().first().path(), other);
        EXPECT_EQ(storedPaths(), QStringList{other});
        EXPECT_FALSE(std::holds_alternative<PaneMode::ConfiguringProject>(hub->rightPaneMode()));
        EXPECT_FALSE(std::holds_alternative<PaneMode::AddingLaunchTarget>(hub->rightPaneMode()));
        EXPECT_FALSE(hub->selectedTask().has_value());
        EXPECT_FALSE(hub->selectedSite().has_value());
        EXPECT_FALSE(hub->teamQuestion().has_value());

        // Whatever was about to run for it does not run afterwards.
        if (host) {
            host->release();
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(managedBunPath()); }));
        }
        if (c.situation == Situation::launchWaitingForKey) {
            storeKey();
            hub->hideSettings(); // the settings form closes with a key stored now
        }
        if (withBuild) {
            home.writeFile(name + "/release", ""); // the build ends; a launch still under way would go on
        }
        QTest::qWait(300);
        EXPECT_FALSE(QFile::exists(folder + "/started.marker"));
        EXPECT_FALSE(hub->taskService().isTaskStarting(project, taskOf(project, "marker")));
        EXPECT_FALSE(hub->taskService().isTaskRunning(project, taskOf(project, "long")));
        if (script > 0) {
            EXPECT_TRUE(ProcessProbe::livingInGroup(script).isEmpty());
        }
        EXPECT_TRUE(waitUntil([&] { return !hub->isLaunchRunning(launchKey(folder)); }, 30000));
        EXPECT_EQ(service->finalizedCount(), 0);
        EXPECT_EQ(service->requests().size(), requestsBefore) << "nothing was sent for the folder";
        hub.reset();
        host.reset();
    }
}
