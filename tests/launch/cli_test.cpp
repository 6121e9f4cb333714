// master-vorn-cli end to end: a separate process against the fake service, trusting its certificate through
// MASTER_VORN_CA_CERTS.

#include "cli_test_support.h"
#include "protocol/bundle.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"

#include <csignal>

TEST_F(CliTest, LaunchPublishesAndPrintsEveryStepAsItHappens) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>cli</h1>");
    home.writeFile(QStringLiteral("site/assets/logo.bin"), randomBytes(64 * 1024));
    const Project project = makeProject(QStringLiteral("site"));

    const CliRun result =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    for (const char* expected : {"[running] Discovering protocol", "[running] Creating bundle",
                                 "[running] Uploading bundle", "[running] Finalizing launch"}) {
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                 << result.out.toStdString();
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("    Discovering protocol from ") + server->service()));
    EXPECT_TRUE(lines.contains(QStringLiteral("    ✅ All missing parts uploaded")));
    EXPECT_TRUE(result.out.contains(QLatin1String("[completed] Finalizing launch (")));
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
}

TEST_F(CliTest, LaunchTakesTheKeyStoredForTheServiceWhenTheEnvironmentHasNone) {
    home.writeFile(QStringLiteral("site/index.html"), "stored key");
    const Project project = makeProject(QStringLiteral("site"));
    const QStringList arguments{QStringLiteral("launch"), project.path(), QStringLiteral("prod")};

    const CliRun without = run(arguments, environment(true, false));
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.err.trimmed(),
              QStringLiteral("master-vorn-cli: No API key for %1: set MASTER_VORN_API_KEY, or store one "
                             "with \"master-vorn-cli request-key %1\" or in the app's settings")
                  .arg(server->service()));

    // The app's key store, in the same per-user folder and credential store the process is given.
    ASSERT_TRUE(credentialStoreReady());
    runTask(PreferencesService::instance().setApiKeys(
        {{QStringLiteral("other.example"), QStringLiteral("wrong")}, {server->service(), apiKey}}));
    const CliRun with = run(arguments, environment(true, false));
    EXPECT_EQ(with.exitCode, 0) << with.err.toStdString();
    EXPECT_EQ(server->finalizedCount(), 1);
}

TEST_F(CliTest, LaunchAsksForATeamOnTheTerminalOrTakesItFromTheCommandLine) {
    server->setDomainTeam(siteDomain, QStringLiteral("t2"));
    server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")},
                              Team{QStringLiteral("t2"), QStringLiteral("Beta")}});
    home.writeFile(QStringLiteral("a/index.html"), "a");
    home.writeFile(QStringLiteral("b/index.html"), "b");

    (void)makeProject(QStringLiteral("a"));
    const CliRun asked = run({QStringLiteral("launch"), path(QStringLiteral("a")), QStringLiteral("prod")},
                             environment(), "2\n");
    EXPECT_EQ(asked.exitCode, 0) << asked.err.toStdString();
    EXPECT_TRUE(asked.out.contains(QLatin1String("  2) Beta (t2)"))) << asked.out.toStdString();
    EXPECT_TRUE(asked.out.contains(QStringLiteral("    ✅ Using team: t2")));

    (void)makeProject(QStringLiteral("b"));
    const CliRun given = run({QStringLiteral("launch"), path(QStringLiteral("b")), QStringLiteral("prod"),
                              QStringLiteral("--team"), QStringLiteral("t2")},
                             environment());
    EXPECT_EQ(given.exitCode, 0) << given.err.toStdString();
    EXPECT_FALSE(given.out.contains(QLatin1String("Choose a team")));
    EXPECT_EQ(server->finalizedCount(), 2);
}

TEST_F(CliTest, FailuresGoToStandardError) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));

    // Without the extra certificate the service's TLS certificate is not trusted: the launch refuses it.
    const CliRun untrusted =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment(false));
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(untrusted.err.contains(
        QLatin1String("[failed] Discovering protocol: Exception: Protocol discovery failed: Exception: ")))
        << untrusted.err.toStdString();
    EXPECT_EQ(server->finalizedCount(), 0);

    const CliRun unknownSite =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("staging")}, environment());
    EXPECT_EQ(unknownSite.exitCode, 1);
    EXPECT_TRUE(
        unknownSite.err.startsWith(QLatin1String("master-vorn-cli: No launch target named \"staging\"")))
        << unknownSite.err.toStdString();

    const CliRun noFolder = run(
        {QStringLiteral("launch"), path(QStringLiteral("nowhere")), QStringLiteral("prod")}, environment());
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(noFolder.err.startsWith(QLatin1String("master-vorn-cli: Cannot open file ")))
        << noFolder.err.toStdString();

    EXPECT_EQ(run({QStringLiteral("publish")}, environment()).exitCode, 2);
}

TEST_F(CliTest, CtrlCCancelsTheLaunchAndExitsWith130) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.neverAnswer = true});

    QProcess process;
    start(process, {QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
    ASSERT_TRUE(waitUntil([&]() { return server->heldRequestCount() == 1; }, 30000));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const CliRun result = finish(process);
    EXPECT_EQ(result.exitCode, 130);
    EXPECT_TRUE(result.err.contains(QLatin1String("[failed] Suggesting bundle: Exception: Launch cancelled")))
        << result.err.toStdString();
    EXPECT_TRUE(waitUntil([&]() { return server->openHeldConnections() == 0; }));
}

TEST_F(CliTest, BundlePrintsTheHashAndCounts) {
    home.writeFile(QStringLiteral("folder/a.txt"), "same");
    home.writeFile(QStringLiteral("folder/sub/b.txt"), "same");
    home.writeFile(QStringLiteral("folder/c.txt"), "other!");
    const BundleBuilder::Bundle expected =
        BundleBuilder::createBundleBlocking(path(QStringLiteral("folder")));

    const CliRun result = run({QStringLiteral("bundle"), path(QStringLiteral("folder"))}, environment());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out, QStringLiteral("Bundle hash: %1\nFiles: 3\nDistinct parts: 2\nTotal bytes: 14\n")
                              .arg(BundleBuilder::hashText(expected.hash)));
}
