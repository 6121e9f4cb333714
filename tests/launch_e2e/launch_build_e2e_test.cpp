// The launch's build step through the real Bun (installed from a local release host), then the launch of what
// it built to the fake hosting service.

#include "launch/launch_test_support.h"
#include "services/binary_manager.h"
#include "support/real_bun_suite.h"
#include "support/release_host.h"

namespace {

const QString building = QStringLiteral("Running build task");

class LaunchBuildE2E : public RealBunSuite {
protected:
    static void SetUpTestSuite() {
        FakeHostingService::trustInProcess();
        RealBunSuite::SetUpTestSuite();
    }

    void SetUp() override {
        server = std::make_unique<FakeHostingService>();
        server->addApiKey(apiKey);
        launcher = std::make_unique<Launcher>();
    }
    void TearDown() override {
        launcher->dispose();
        launcher.reset();
        server.reset();
    }

    // A project whose "build" script runs `script` (JavaScript) with Bun; its site publishes "dist".
    Project makeProject(const QString& folder, const QByteArray& script) {
        const QString json = QStringLiteral(R"({"name": "%1", "scripts": {"build": "bun build.js"},)"
                                            R"( "vorn": {"directory": "dist", "sites": {"prod": )"
                                            R"({"domain": "built.example", "service": "%2"}}}})")
                                 .arg(folder, server->service());
        home->writeFile(folder + QStringLiteral("/package.json"), json.toUtf8());
        home->writeFile(folder + QStringLiteral("/build.js"), script);
        return Project::fromPackageJson(QDir(home->path()).filePath(folder), JsonUtils::decodeJson(json));
    }

    LaunchResult launch(const Project& project, LaunchRecord& record,
                        std::function<void(const LaunchStep&)> onStep = {}) {
        LaunchService::StepCallback onStepUpdate = [&record, onStep](LaunchStep step) {
            record.add(step);
            if (onStep) {
                onStep(step);
            }
        };
        // The first launch of the program installs Bun from the release host first.
        return runTask(startJob(launcher->launch(project, project.sites().first()), apiKey, onStepUpdate),
                       300000);
    }

    std::unique_ptr<FakeHostingService> server;
    std::unique_ptr<Launcher> launcher;
    QString apiKey = QStringLiteral("key-1");
};

const QByteArray buildsSite = R"(
const fs = require("fs");
fs.mkdirSync("dist/css", { recursive: true });
fs.writeFileSync("dist/index.html", "<h1>built by bun</h1>");
fs.writeFileSync("dist/css/site.css", "h1 { color: teal }");
)";

} // namespace

TEST_F(LaunchBuildE2E, TheBuildRunsFirstAndItsOutputIsPublished) {
    const Project project = makeProject(QStringLiteral("ok"), buildsSite);
    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    EXPECT_EQ(
        record.titles(),
        (QStringList{building, QStringLiteral("Discovering protocol"), QStringLiteral("Creating bundle"),
                     QStringLiteral("Suggesting bundle"), QStringLiteral("Uploading bundle"),
                     QStringLiteral("Uploading missing parts"), QStringLiteral("Finalizing launch")}));
    EXPECT_EQ(record.steps.first().status, LaunchStepStatus::completed);
    EXPECT_EQ(treeDifferences(QDir(project.path()).filePath(QStringLiteral("dist")),
                              server->publishedFolder(QStringLiteral("built.example"))),
              QStringList());
}

TEST_F(LaunchBuildE2E, AFailedBuildEndsTheLaunchBeforeAnyRequestAndShowsWhy) {
    const Project project = makeProject(
        QStringLiteral("failing"), "console.log('MARKER 5c1e'); console.error('broken'); process.exit(1);");
    LaunchRecord record;
    EXPECT_FALSE(launch(project, record).success);
    EXPECT_EQ(record.titles(), QStringList{building});
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(record.last().message, QStringLiteral("Build task failed"));
    // The cause, in the build's own words, in the failed step's log: the runtime's echo of the script first,
    // then what the script wrote, in the order written.
    const QStringList logs = record.last().logs.lines();
    const qsizetype marker = logs.indexOf(QStringLiteral("MARKER 5c1e"));
    EXPECT_GE(marker, 0) << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logs.value(marker + 1), QStringLiteral("broken")) << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(logs.begin(), logs.begin() + std::max<qsizetype>(marker, 0),
                            [](const QString& line) { return line.contains(QLatin1String("bun build.js")); }))
        << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(LaunchBuildE2E, CancellingDuringTheBuildLetsItFinishThenFailsTheStep) {
    const Project project =
        makeProject(QStringLiteral("slow"), "setTimeout(() => {" + buildsSite + "}, 1500);");
    // The runtime is in place first: a cancel while the build still waits for its download stops it (it has
    // not started); this is about a build that runs.
    BinaryManager runtime;
    ASSERT_FALSE(QCoro::waitFor(runtime.getBunPath()).isEmpty());
    LaunchRecord record;
    const QString key = LaunchService::launchKey(project.path(), QStringLiteral("prod"));
    const auto onStep = [&](const LaunchStep& step) {
        if (step.title == building && step.status == LaunchStepStatus::running) {
            launcher->service().cancelLaunch(key);
        }
    };
    EXPECT_FALSE(launch(project, record, onStep).success);
    EXPECT_EQ(record.titles(), QStringList{building});
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(record.last().message, QStringLiteral("Cancelled"));
    // The build was not stopped: it wrote its output before the launch looked at the flag.
    EXPECT_TRUE(QFileInfo::exists(QDir(project.path()).filePath(QStringLiteral("dist/index.html"))));
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(launcher->service().hasLaunch(key));
}
