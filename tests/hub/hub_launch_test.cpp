#include "hub_fixture.h"
#include "services/launch_history.h"
#include "services/launch_service.h"
#include "services/task_service.h"
#include "support/credential_store_check.h"
#include "support/fake_hosting_service.h"
#include "support/pending_task.h"
#include "support/process_probe.h"
#include "support/stand_in_bun.h"
#include "utils/task_utils.h"
#include "widgets/project_list/project_list_model.h"

#include <QFile>

namespace {

constexpr auto apiKey = "key-123";

QByteArray sitePackageJson(const QString& service, const QString& domain, const char* scripts = "{}") {
    return QStringLiteral(R"({"name": "%1", "scripts": %4, "vorn": {"directory": "public",
        "sites": {"live": {"domain": "%2", "service": "%3"}}}})")
        .arg(domain, domain, service, QString::fromLatin1(scripts))
        .toUtf8();
}

// A hub with published projects whose launch target is the fake service.
class HubLaunch : public HubTest {
protected:
    void SetUp() override {
        FakeHostingService::trustInProcess();
        service = std::make_unique<FakeHostingService>();
        service->addApiKey(apiKey, {Team{QStringLiteral("team-1"), QStringLiteral("Team One")}});
    }

    QString addSite(const QString& name) {
        const QString folder = makeProject(name, sitePackageJson(service->service(), name + ".example"));
        home.writeFile(name + "/public/index.html", "<h1>" + name.toUtf8() + "</h1>");
        return folder;
    }

    void storeKeyForService() const {
        ASSERT_TRUE(credentialStoreReady());
        QCoro::waitFor(
            PreferencesService::instance().setApiKeys({{service->service(), QString::fromLatin1(apiKey)}}));
    }

    [[nodiscard]] Site site(int project = 0) const { return hub->projects().at(project).sites().first(); }

    std::unique_ptr<FakeHostingService> service;
};

QStringList titles(const Site& site) {
    QStringList result;
    for (const LaunchStep& step : site.steps) {
        result << step.title;
    }
    return result;
}

} // namespace

TEST_F(HubLaunch, MissingKeyDetoursThroughSettingsThenLaunches) {
    store({addSite("blog")});
    ProjectProvider& provider = startHub();

    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    EXPECT_EQ(provider.rightPaneMode(),
              RightPaneMode(PaneMode::Settings{QStringLiteral("You need an API key for ") +
                                                   service->service() + " to upload projects.",
                                               service->service()}));
    EXPECT_EQ(site().status, TaskStatus::idle);
    EXPECT_EQ(service->requests().size(), 0);

    // Saving without a key asks again; with one, the launch runs to the end.
    provider.hideSettings();
    ASSERT_TRUE(
        waitUntil([&] { return std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()); }));
    storeKeyForService();
    provider.hideSettings();
    EXPECT_FALSE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));
    EXPECT_EQ(provider.selectedSite()->status, TaskStatus::success);
    // Each step appears once, in order, its running value replaced by its final one.
    EXPECT_EQ(titles(site()),
              (QStringList{"Discovering protocol", "Creating bundle", "Suggesting bundle", "Uploading bundle",
                           "Uploading missing parts", "Finalizing launch"}));
    for (const LaunchStep& step : site().steps) {
        EXPECT_EQ(step.status, LaunchStepStatus::completed) << step.title.toStdString();
    }
    EXPECT_EQ(readFileBytes(service->publishedFolder("blog.example") + "/index.html"), "<h1>blog</h1>");

    // Settings opened from the pane drop a launch that waited for a key.
    QCoro::waitFor(PreferencesService::instance().setApiKeys({}));
    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    provider.showSettings();
    provider.hideSettings();
    QTest::qWait(200);
    EXPECT_FALSE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    EXPECT_EQ(site().status, TaskStatus::success);
}

TEST_F(HubLaunch, AFolderTargetLaunchesWithoutAnyKey) {
    // No key is stored for anything: a folder needs none, so the press launches at once.
    const QString www = home.path() + "/www";
    store({makeProject("blog", sitePackageJson("file://" + www, "blog.example"))});
    home.writeFile("blog/public/index.html", "<h1>folder</h1>");
    ProjectProvider& provider = startHub();

    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    EXPECT_FALSE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));
    EXPECT_EQ(titles(site()), (QStringList{"Checking folder", "Creating bundle", "Copying files"}));
    EXPECT_EQ(readFileBytes(www + "/current/index.html"), "<h1>folder</h1>");
    EXPECT_EQ(service->requests().size(), 0);
}

TEST_F(HubLaunch, CancellingTheKeyDetourAbandonsTheLaunch) {
    store({addSite("blog")});
    ProjectProvider& provider = startHub();
    const Project project = provider.projects().first();
    QStringList notices;
    QObject::connect(&provider, &ProjectProvider::notice, &provider,
                     [&](const QString& message) { notices << message; });

    QCoro::waitFor(provider.toggleLaunch(project, site()));
    ASSERT_TRUE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    provider.cancelSettings();
    EXPECT_TRUE(std::holds_alternative<PaneMode::None>(provider.rightPaneMode()));
    // Nothing starts again: no form comes back, nothing reaches the service, the target rests.
    QTest::qWait(300);
    EXPECT_TRUE(std::holds_alternative<PaneMode::None>(provider.rightPaneMode()));
    EXPECT_EQ(site().status, TaskStatus::idle);
    EXPECT_FALSE(provider.isLaunchRunning(LaunchService::launchKey(project.path(), site().name)));
    EXPECT_EQ(service->requests().size(), 0);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.first().contains(QStringLiteral("cancelled"))) << notices.first().toStdString();
    EXPECT_TRUE(notices.first().contains(service->service())) << notices.first().toStdString();

    // A cancel with no launch waiting says nothing; the next press asks again, and a save with a key
    // launches.
    provider.showSettings();
    provider.cancelSettings();
    EXPECT_EQ(notices.size(), 1);
    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    ASSERT_TRUE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    storeKeyForService();
    provider.hideSettings();
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));
    EXPECT_GT(service->requests().size(), 0);
    EXPECT_EQ(notices.size(), 1);

    // A target that was launched keeps its status when the detour is cancelled: nothing was launched.
    QCoro::waitFor(PreferencesService::instance().setApiKeys({}));
    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    ASSERT_TRUE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    provider.cancelSettings();
    EXPECT_EQ(site().status, TaskStatus::success);
    EXPECT_EQ(notices.size(), 2);
}

TEST_F(HubLaunch, StopWhileWaitingForATeamFailsTheLaunch) {
    service->setDomainTeam("team.example", "team-1");
    store({addSite("team")});
    storeKeyForService();
    ProjectProvider& provider = startHub();

    provider.toggleLaunch(provider.projects().first(), site());
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    ASSERT_EQ(provider.teamQuestion()->response.teams.size(), 1);
    EXPECT_EQ(provider.teamQuestion()->response.teams.first().id, "team-1");
    EXPECT_EQ(site().steps.last().status, LaunchStepStatus::paused);
    // The list's row keeps its text and tells a screen reader (and a pointer) what the launch waits for.
    ProjectListModel model(&provider);
    const QModelIndex row = model.index(0, 0, model.index(0, 0));
    EXPECT_EQ(row.data(ProjectListModel::SubtitleRole).toString(), "Launching...");
    EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(),
              "Launching... Waiting for your choice of team");
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().endsWith("Waiting for your choice of team"));

    QCoro::waitFor(provider.toggleLaunch(provider.projects().first(), site()));
    EXPECT_FALSE(provider.teamQuestion().has_value());
    EXPECT_FALSE(provider.teamQuestion().has_value());
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::failed; }, 30000));
    EXPECT_EQ(site().steps.last().title, "Suggesting bundle");
    EXPECT_EQ(site().steps.last().message, QStringLiteral("Team selection cancelled or unavailable"));
    EXPECT_TRUE(site().steps.last().logs.lines().contains("Team selection cancelled"));

    // The question's own Cancel ends the launch the same way.
    provider.toggleLaunch(provider.projects().first(), site());
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    provider.cancelTeamSelection();
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::failed; }, 30000));
    EXPECT_EQ(site().steps.last().message, QStringLiteral("Team selection cancelled or unavailable"));

    // Answered, the same launch goes through with the team.
    int recorded = 0;
    QObject::connect(&provider, &ProjectProvider::launchHistoryChanged, [&] { ++recorded; });
    provider.toggleLaunch(provider.projects().first(), site());
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    provider.completeTeamSelection("team-1");
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return recorded == 1; }));

    // The two attempts the user cancelled published nothing and are not launches of the history.
    const QString target = LaunchService::launchKey(provider.projects().first().path(), site().name);
    const QList<LaunchHistoryEntry> entries = provider.launchHistory()->entriesBlocking(target);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries.first().success);
}

TEST_F(HubLaunch, TeamQuestionsTakeTurnsAndRemovalAnswersOnlyItsOwn) {
    service->setDomainTeam("one.example", "team-1");
    service->setDomainTeam("two.example", "team-1");
    service->setDomainTeam("three.example", "team-1");
    store({addSite("one"), addSite("two"), addSite("three")});
    storeKeyForService();
    ProjectProvider& provider = startHub();
    const auto waiting = [&](int project) {
        return site(project).steps.size() == 3 &&
               site(project).steps.last().status == LaunchStepStatus::paused;
    };

    provider.toggleLaunch(provider.projects()[0], site(0));
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    provider.toggleLaunch(provider.projects()[1], site(1));
    ASSERT_TRUE(waitUntil([&] { return waiting(1); }, 30000));
    QTest::qWait(200);

    // The first question is the one shown, under its own target. A refresh keeps the turn with it: its
    // launch lists the teams again and asks again before the waiting one.
    EXPECT_TRUE(provider.isTeamSelectionPendingFor(site(0)));
    EXPECT_FALSE(provider.isTeamSelectionPendingFor(site(1)));
    provider.refreshTeamList();
    EXPECT_FALSE(provider.teamQuestion().has_value());
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    EXPECT_TRUE(provider.isTeamSelectionPendingFor(site(0)));

    // Answered, the first launch goes on and the waiting question is asked.
    provider.completeTeamSelection("team-1");
    ASSERT_TRUE(waitUntil([&] { return site(0).status == TaskStatus::success; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    EXPECT_FALSE(provider.isTeamSelectionPendingFor(site(0)));
    EXPECT_TRUE(provider.isTeamSelectionPendingFor(site(1)));

    // Removing a folder with no launch leaves the open question alone.
    QCoro::waitFor(provider.removeProject(provider.projects()[2]));
    QTest::qWait(200);
    EXPECT_TRUE(provider.isTeamSelectionPendingFor(site(1)));
    EXPECT_EQ(site(1).status, TaskStatus::running);

    // Removing the asking launch's folder answers its question: the launch ends without publishing.
    const QString two = provider.projects()[1].path();
    QCoro::waitFor(provider.removeProject(provider.projects()[1]));
    EXPECT_FALSE(provider.teamQuestion().has_value());
    EXPECT_FALSE(provider.teamQuestion().has_value());
    EXPECT_TRUE(
        waitUntil([&] { return !provider.isLaunchRunning(LaunchService::launchKey(two, "live")); }, 30000));
    EXPECT_EQ(service->finalizedCount(), 1);
    EXPECT_EQ(names(), QStringList{"one.example"});
}

TEST_F(HubLaunch, StoppingTheWaitingLaunchLeavesTheOpenQuestion) {
    service->setDomainTeam("first.example", "team-1");
    service->setDomainTeam("second.example", "team-1");
    store({addSite("first"), addSite("second")});
    storeKeyForService();
    ProjectProvider& provider = startHub();

    provider.toggleLaunch(provider.projects()[0], site(0));
    ASSERT_TRUE(waitUntil([&] { return provider.teamQuestion().has_value(); }, 30000));
    provider.toggleLaunch(provider.projects()[1], site(1));
    ASSERT_TRUE(waitUntil(
        [&] { return site(1).steps.size() == 3 && site(1).steps.last().status == LaunchStepStatus::paused; },
        30000));

    // Stopping the second launch drops its waiting question quietly; it ends at once, and the first
    // launch's question stays open with its teams.
    QCoro::waitFor(provider.toggleLaunch(provider.projects()[1], site(1)));
    ASSERT_TRUE(waitUntil([&] { return site(1).status == TaskStatus::failed; }, 30000));
    EXPECT_EQ(site(1).steps.last().message, QStringLiteral("Team selection cancelled or unavailable"));
    EXPECT_TRUE(provider.isTeamSelectionPendingFor(site(0)));
    EXPECT_EQ(provider.teamQuestion()->response.teams.size(), 1);
    EXPECT_EQ(site(0).status, TaskStatus::running);

    // The first goes through; nobody is asked afterwards.
    provider.completeTeamSelection("team-1");
    ASSERT_TRUE(waitUntil([&] { return site(0).status == TaskStatus::success; }, 30000));
    QTest::qWait(200);
    EXPECT_FALSE(provider.teamQuestion().has_value());
    EXPECT_EQ(service->finalizedCount(), 1);
}

TEST_F(HubLaunch, AddingALaunchTargetSelectsAndLaunchesIt) {
    const QString folder = makeProject("plain", R"({"name": "Plain"})");
    home.writeFile("plain/index.html", "plain");
    store({folder});
    storeKeyForService();
    ProjectProvider& provider = startHub();
    provider.showLaunchCreation(provider.projects().first());

    home.writeFile(
        "plain/package.json",
        sitePackageJson(service->service(), "plain.example").replace(R"("directory": "public",)", ""));
    const Project updated = runTask(ProjectService().reloadProject(provider.projects().first())).value();
    QCoro::waitFor(provider.updateProjectAfterLaunchCreation(updated));
    EXPECT_FALSE(std::holds_alternative<PaneMode::AddingLaunchTarget>(provider.rightPaneMode()));
    ASSERT_TRUE(provider.selectedSite().has_value());
    EXPECT_EQ(provider.selectedSite()->name, "live");
    // The watch may reload the project from the rewritten package.json meanwhile; the reloaded record
    // carries the launch on, and the selection follows it.
    ASSERT_TRUE(waitUntil([&] { return provider.selectedSite()->status == TaskStatus::success; }, 30000));
    EXPECT_EQ(service->finalizedCount(), 1);
    EXPECT_EQ(storedPaths(), QStringList{folder});
}

TEST_F(HubLaunch, RemovingAProjectStopsItsTaskBeforeItLeavesTheList) {
    installStandInBun();
    const QString folder = makeProject("busy", R"({"name": "Busy", "scripts": {"serve": "x"}})");
    home.writeFile("busy/scripts/serve.sh", "echo pid $$\nsleep 60 &\nwhile true; do sleep 0.1; done\n");
    const QString other = makeProject("other", R"({"name": "Other"})");
    store({folder, other});
    ProjectProvider& provider = startHub();
    const Project busy = provider.projects().first();

    provider.toggleTask(busy, busy.tasks().first());
    const QString key = TaskUtils::getTaskKey(busy, busy.tasks().first());
    ASSERT_TRUE(waitUntil([&] { return provider.taskOutput(key).startsWith("pid "); }));
    // The task's process group: its supervisor's, which the script and its background child share.
    const qint64 script = provider.taskOutput(key).section(' ', 1, 1).section('\n', 0, 0).toLongLong();
    const qint64 group = ProcessProbe::groupOf(script);
    ASSERT_GT(group, 0);

    bool removedWhileRunning = false;
    QObject::connect(&provider, &ProjectProvider::changed, [&] {
        if (provider.projects().size() == 1 && ProcessProbe::isAlive(script)) {
            removedWhileRunning = true;
        }
    });
    QCoro::waitFor(provider.removeProject(busy));
    EXPECT_FALSE(removedWhileRunning);
    // The whole tree was sent its kill; the background child goes too.
    EXPECT_TRUE(waitUntil([&] { return ProcessProbe::livingInGroup(group).isEmpty(); }, 3000));
    EXPECT_EQ(names(), QStringList{"Other"});
    EXPECT_FALSE(provider.selectedTask().has_value());
    EXPECT_TRUE(provider.taskBuffers().isEmpty());
    EXPECT_EQ(storedPaths(), QStringList{other});
}
