// master-vorn-cli end to end: a separate process against the fake service, trusting its certificate through
// MASTER_VORN_CA_CERTS.

#include "cli_test_support.h"
#include "protocol/bundle.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/process_probe.h"
#include "support/release_host.h"
#include "support/stand_in_bun.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <unistd.h>

// Runs a whole launch through the separate process and checks three things: it exits 0 with
// nothing on standard error, each step's "[running]" line appears on standard output, and the
// published folder matches the project tree file for file.
TEST_F(CliTest, LaunchPublishesAndPrintsEveryStepAsItHappens) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>cli</h1>");
    home.writeFile(QStringLiteral("site/assets/logo.bin"), randomBytes(64 * 1024));
    const Project project = makeProject(QStringLiteral("site"));

    const CliRun result =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    // Standard output is split into lines so that each expected marker must be a whole line, not
    // just a substring somewhere in the output.
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    for (const char* expected : {"[running] Discovering protocol", "[running] Creating bundle",
                                 "[running] Uploading bundle", "[running] Finalizing launch"}) {
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                 << result.out.toStdString();
    }
    // Details of a step are printed under it, indented by four spaces; the discovery line names
    // the fake service's address.
    EXPECT_TRUE(lines.contains(QStringLiteral("    Discovering protocol from ") + server->service()));
    EXPECT_TRUE(lines.contains(QStringLiteral("    ✅ All missing parts uploaded")));
    // The completed line is matched only up to its opening parenthesis, because the text after it
    // is not fixed.
    EXPECT_TRUE(result.out.contains(QLatin1String("[completed] Finalizing launch (")));
    // treeDifferences gives an empty list only when every file in the project folder has the same
    // match in the published folder.
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
}

// The first run has no key in its environment and must fail. The second run is identical, but a
// key has been stored for the service in the app's store. So any success comes from the stored key
// alone.
TEST_F(CliTest, LaunchTakesTheKeyStoredForTheServiceWhenTheEnvironmentHasNone) {
    home.writeFile(QStringLiteral("site/index.html"), "stored key");
    const Project project = makeProject(QStringLiteral("site"));
    const QStringList arguments{QStringLiteral("launch"), project.path(), QStringLiteral("prod")};

    const CliRun without = run(arguments, environment(true, false));
    // Exit code 1 with an error message that names every way to supply a key, each of them
    // addressed to this service.
    EXPECT_EQ(without.exitCode, 1);
    EXPECT_EQ(without.err.trimmed(),
              QStringLiteral("master-vorn-cli: No API key for %1: set MASTER_VORN_API_KEY, or store one "
                             "with \"master-vorn-cli request-key %1\" or in the app's settings")
                  .arg(server->service()));

    // The app's key store, in the same per-user folder and credential store the process is given.
    ASSERT_TRUE(credentialStoreReady());
    // Two keys are stored, one of them for an unrelated service with a wrong value. The launch
    // succeeds only if it picks the key stored under server->service().
    runTask(PreferencesService::instance().setApiKeys(
        {{QStringLiteral("other.example"), QStringLiteral("wrong")}, {server->service(), apiKey}}));
    const CliRun with = run(arguments, environment(true, false));
    EXPECT_EQ(with.exitCode, 0) << with.err.toStdString();
    // Exactly one finalization, since the run without a key failed before reaching the service.
    EXPECT_EQ(server->finalizedCount(), 1);
}

// The site's domain belongs to team t2, and the key can see two teams. The first run answers the
// prompt on standard input; the second run names the team with --team, so no prompt should appear.
TEST_F(CliTest, LaunchAsksForATeamOnTheTerminalOrTakesItFromTheCommandLine) {
    server->setDomainTeam(siteDomain, QStringLiteral("t2"));
    server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")},
                              Team{QStringLiteral("t2"), QStringLiteral("Beta")}});
    home.writeFile(QStringLiteral("a/index.html"), "a");
    home.writeFile(QStringLiteral("b/index.html"), "b");

    (void)makeProject(QStringLiteral("a"));
    // The third argument to run is fed to standard input: "2" picks the second entry of the
    // printed list, which is Beta (t2).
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
    // Both launches finished, so two finalizations in all.
    EXPECT_EQ(server->finalizedCount(), 2);
}

// Each failure exits with 1 and prints its message on standard error. An unknown command exits
// with 2 instead, so a usage error is told apart from a failed launch.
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
    // Discovery failed before anything else, so nothing was finalized.
    EXPECT_EQ(server->finalizedCount(), 0);

    // "staging" is not one of the project's targets; the same project launches under "prod"
    // elsewhere in these tests.
    const CliRun unknownSite =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("staging")}, environment());
    EXPECT_EQ(unknownSite.exitCode, 1);
    EXPECT_TRUE(
        unknownSite.err.startsWith(QLatin1String("master-vorn-cli: No launch target named \"staging\"")))
        << unknownSite.err.toStdString();

    // The folder passed on the command line does not exist, so opening the project fails.
    const CliRun noFolder = run(
        {QStringLiteral("launch"), path(QStringLiteral("nowhere")), QStringLiteral("prod")}, environment());
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_TRUE(noFolder.err.startsWith(QLatin1String("master-vorn-cli: Cannot open file ")))
        << noFolder.err.toStdString();

    // "publish" is not a command the process accepts.
    EXPECT_EQ(run({QStringLiteral("publish")}, environment()).exitCode, 2);
}

// Each signal arrives while the suggest request is held unanswered. Every case must end in the
// same cancellation message, with an exit code of 128 plus the signal's number: SIGINT 2 gives
// 130, SIGTERM 15 gives 143, SIGHUP 1 gives 129.
TEST_F(CliTest, CtrlCAndTheOtherEndRequestsCancelTheLaunchAlike) {
    struct Case {
        const char* name;
        int signalNumber;
        int exitCode;
    };
    for (const Case& c : {Case{"Ctrl-C", SIGINT, 130}, Case{"a service manager's SIGTERM", SIGTERM, 143},
                          Case{"the terminal closed", SIGHUP, 129}}) {
        SCOPED_TRACE(c.name);
        // A fresh fake service for each case, so heldRequestCount starts at zero and a count of 1
        // is this case's request. The new service knows no keys, so the key is added again.
        server = std::make_unique<FakeHostingService>();
        server->addApiKey(apiKey);
        server->setBehaviour(QStringLiteral("/api/0/suggest"), {.neverAnswer = true});
        const QString folder = QStringLiteral("site-%1").arg(c.signalNumber);
        home.writeFile(folder + QStringLiteral("/index.html"), "x");
        const Project project = makeProject(folder);

        QProcess process;
        start(process, {QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
        // Waiting until the request is held makes sure the signal lands during "Suggesting bundle"
        // and not before it.
        ASSERT_TRUE(waitUntil([&]() { return server->heldRequestCount() == 1; }, 30000));
        ::kill(static_cast<pid_t>(process.processId()), c.signalNumber);
        const CliRun result = finish(process);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(
            result.err.contains(QLatin1String("[failed] Suggesting bundle: Exception: Launch cancelled")))
            << result.err.toStdString();
        // The process must close its held connection as it exits, not leave it open on the
        // service's side.
        EXPECT_TRUE(waitUntil([&]() { return server->openHeldConnections() == 0; }));
    }
}

// The build's standard output and standard error come out interleaved in order, each line prefixed
// with "  [build] ". Control bytes are printed as escapes, for example ESC becomes \x1b, BEL \x07
// and CR \x0d, so that "title\033]0;owned\007" reaches the terminal only as visible text.
TEST_F(CliTest, TheBuildsOutputIsPrintedEscapedAndMarkedAsItComes) {
    struct Case {
        const char* name;
        bool runtimeInstalled;
        QStringList expectedLines;
    };
    const Case cases[] = {
        {"a build that prints and fails",
         true,
         {QStringLiteral("  [build] MARKER build output"), QStringLiteral("  [build] to stderr"),
          QStringLiteral("  [build] title\\x1b]0;owned\\x07 and\\x0dreturn"),
          QStringLiteral("  [build] last line without an end"),
          // After the failure, the step's log repeats the build's last lines for a reader of the log alone.
          QStringLiteral("    The build's output:"), QStringLiteral("    MARKER build output"),
          QStringLiteral("    to stderr"), QStringLiteral("    last line without an end")}},
        {"a runtime that cannot be fetched",
         false,
         {QStringLiteral("    Downloading Bun 1.3.2…"), QStringLiteral("  [build] Error starting task: "),
          QStringLiteral("    Error starting task: ")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("site-%1").arg(c.runtimeInstalled);
        home.writeFile(folder + QStringLiteral("/index.html"), "x");
        // Both streams, without a pause between them: one pipe keeps the order they were written in.
        home.writeFile(folder + QStringLiteral("/scripts/build.sh"),
                       "echo 'MARKER build output'\n"
                       "echo 'to stderr' >&2\n"
                       "printf 'title\\033]0;owned\\007 and\\rreturn\\n'\n"
                       "printf 'last line without an end'\n"
                       "exit 1\n");
        const Project project = makeProject(
            folder, {}, nullptr, QStringLiteral(R"("scripts": {"build": "sh scripts/build.sh"}, )"));
        // With no runtime installed the launch must download one. The environment points the
        // download at a port where nothing listens.
        installRuntime(c.runtimeInstalled);
        QProcessEnvironment env = environment();
        // Nothing listens there: the download fails at once.
        env.insert(QStringLiteral("MASTER_VORN_BUN_RELEASE_HOST"), QStringLiteral("http://127.0.0.1:1"));

        const CliRun result = run({QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, env);
        EXPECT_EQ(result.exitCode, 1);
        const QStringList lines = result.out.split(QLatin1Char('\n'));
        // Lines are matched by their start, because the lines about the failed download end in
        // error text that is not fixed.
        for (const QString& expected : c.expectedLines) {
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&expected](const QString& line) { return line.startsWith(expected); }))
                << expected.toStdString() << "\n"
                << result.out.toStdString();
        }
        // Both cases report the build's failure on standard error, whatever caused it.
        EXPECT_TRUE(result.err.contains(QLatin1String("[failed] Running build task: Build task failed")))
            << result.err.toStdString();
    }
    // Neither case sent any request to the service, since the build fails before the launch
    // reaches it.
    EXPECT_TRUE(server->requests().isEmpty());
}

// The build starts a sleep in the background, writes its pid, prints "started" and waits. Killing
// the publisher with SIGKILL gives it no chance to react, yet the build's whole process group must
// still die, including the background sleep.
TEST_F(CliTest, ABuildLeftRunningDiesWithTheKilledPublisherGrandchildrenIncluded) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    home.writeFile(QStringLiteral("site/scripts/build.sh"),
                   "sleep 300 &\necho $! > grandchild.pid\necho started\nwait\n");
    const Project project = makeProject(QStringLiteral("site"), {}, nullptr,
                                        QStringLiteral(R"("scripts": {"build": "sh scripts/build.sh"}, )"));
    installRuntime();

    QProcess process;
    start(process, {QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
    QByteArray out;
    ASSERT_TRUE(waitUntil(
        [&]() {
            out += process.readAllStandardOutput();
            return out.contains("  [build] started");
        },
        30000))
        << out.toStdString();
    // The pid file is read from the site folder, which is where the build's shell wrote it.
    const qint64 grandchild =
        readFileBytes(path(QStringLiteral("site/grandchild.pid"))).trimmed().toLongLong();
    const qint64 group = ProcessProbe::groupOf(grandchild);
    ASSERT_GT(group, 0);
    // The build runs in a process group of its own, separate from the test's group. Checking this
    // makes sure that emptying that group can never reach the test process.
    ASSERT_NE(group, ProcessProbe::groupOf(::getpid()));
    // The task's shell and its sleep at least.
    ASSERT_GE(ProcessProbe::livingInGroup(group).size(), 2);

    // No chance to clean up.
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10000));
    // Within five seconds of the publisher's death, nothing is left alive in the build's group.
    EXPECT_TRUE(waitUntil([&]() { return ProcessProbe::livingInGroup(group).isEmpty(); }, 5000))
        << ProcessProbe::livingInGroup(group).size();
    EXPECT_FALSE(ProcessProbe::isAlive(grandchild));
    // Leftovers are killed here so that a failed check does not leave a 300-second sleep running
    // after the test.
    for (const qint64 left : ProcessProbe::livingInGroup(group)) {
        ::kill(static_cast<pid_t>(left), SIGKILL);
    }
}

// There are 40,001 lines: "Server responded: 200" and the 40,000 notes. The first 1,000 lines are
// printed, which are the status line and notes 0 to 998, and the last 100 are printed, which are
// notes 39900 to 39999. Only a count stands for the rest.
TEST_F(CliTest, AnAnswerWithFortyThousandMessagesShowsTheFirstAndTheLastAndCountsTheRest) {
    QStringList infos;
    for (int i = 0; i < 40000; ++i) {
        infos.append(QStringLiteral("note %1").arg(i));
    }
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.infos = infos});
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));

    const CliRun result =
        run({QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    // "Server responded: 200" and the first 999 messages.
    EXPECT_TRUE(lines.contains(QStringLiteral("    ℹ️  note 998")));
    EXPECT_FALSE(lines.contains(QStringLiteral("    ℹ️  note 999")));
    // 40001 − 1000 shown − 100 at the end = 38901 lines left out.
    EXPECT_TRUE(lines.contains(QStringLiteral("    … and 38901 more (40001 lines in all)")))
        << result.out.size();
    // Then the last 100, the very last message included.
    EXPECT_FALSE(lines.contains(QStringLiteral("    ℹ️  note 39899")));
    // The tail starts at note 40000 − 100 = 39900.
    EXPECT_TRUE(lines.contains(QStringLiteral("    ℹ️  note 39900")));
    EXPECT_TRUE(lines.contains(QStringLiteral("    ℹ️  note 39999")));
    // 1,100 log lines plus the other steps' output stay under this bound, far below the 40,000 a
    // full print would take.
    EXPECT_LT(lines.size(), 1300);
}

TEST_F(CliTest, UploadBodiesHaveNoNameAndGoWithTheProcessHoweverItEnds) {
    // Each request of parts is held unanswered: the publisher is then mid-upload, with the body of the chunk
    // it sent and the one it compressed meanwhile open. Each is one part larger than a chunk, too large to
    // stay in memory as a chunk's body does.
    server->setBehaviour(QStringLiteral("/api/0/missing"), {.neverAnswer = true});
    // SIGTERM can be caught by the process, while SIGKILL cannot. The folder must be left empty in
    // both cases.
    const QList<std::pair<const char*, int>> signals = {{"SIGTERM", SIGTERM}, {"SIGKILL", SIGKILL}};
    for (const auto& [name, signal] : signals) {
        SCOPED_TRACE(name);
        const QString site = QStringLiteral("site-%1").arg(signal);
        for (int i = 0; i < 3; ++i) {
            // Three parts of 13 MiB each.
            home.writeFile(QStringLiteral("%1/media/%2.bin").arg(site).arg(i), randomBytes(13 * 1024 * 1024));
        }
        const Project project = makeProject(site);
        // Each case gets a temporary folder of its own, given to the process as TMPDIR.
        const QString folder = path(QStringLiteral("tmp-%1").arg(signal));
        ASSERT_TRUE(QDir().mkpath(folder));
        // As the system names it in the links of /proc, whatever links lead to the home.
        const QString temp = QDir(folder).canonicalPath();
        ASSERT_FALSE(temp.isEmpty());
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("TMPDIR"), temp);

        // The service is shared across cases and keeps the earlier case's request held, so the
        // count is compared with its value before this case starts.
        const int heldBefore = server->heldRequestCount();
        QProcess process;
        start(process, {QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, env);
        ASSERT_TRUE(waitUntil([&]() { return server->heldRequestCount() > heldBefore; }, 60000));
        // openFilesIn lists the files under temp that the process holds open. Waiting until that
        // list is non-empty proves the upload bodies exist before the folder is checked.
        ASSERT_TRUE(waitUntil([&]() { return !openFilesIn(process.processId(), temp).isEmpty(); }, 30000));
        // While those files are open, the folder lists no entry at all, hidden or system ones
        // included, so the bodies have no name in the file system.
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList())
            << "open: " << openFilesIn(process.processId(), temp).join(QLatin1Char(' ')).toStdString();

        ::kill(static_cast<pid_t>(process.processId()), signal);
        (void)finish(process);
        // Once the process has ended, by either signal, nothing is left in the folder.
        EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

// Two files share the content "same" (4 bytes each) and one holds "other!" (6 bytes). That gives 3
// files, 2 distinct parts and 4 + 4 + 6 = 14 bytes. The hash must equal the one from the
// in-process bundle of the same folder.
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

// The runtime download is kept running, and the signal arrives during it. One signal must end the
// process quickly, without the build ever starting.
TEST_F(CliTest, TheFirstSignalStopsABuildStillWaitingForItsRuntimeAndTheDownload) {
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/filler"), randomBytes(64 * 1024)},
                                            {QStringLiteral("bun-linux-x64/bun"), standInBunScript()}}));
    // A trickle that never goes quiet for long: the download would take hours.
    host.setDelivery(ReleaseHost::Delivery::slow, 16, 100);
    struct Case {
        const char* name;
        int signalNumber;
        int exitCode;
    };
    for (const Case& c : {Case{"Ctrl-C", SIGINT, 130}, Case{"a service manager's SIGTERM", SIGTERM, 143},
                          Case{"the terminal closed", SIGHUP, 129}}) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("site-%1").arg(c.signalNumber);
        home.writeFile(folder + QStringLiteral("/index.html"), "x");
        home.writeFile(folder + QStringLiteral("/scripts/build.sh"), "echo 'the build ran'\n");
        const Project project = makeProject(
            folder, {}, nullptr, QStringLiteral(R"("scripts": {"build": "sh scripts/build.sh"}, )"));
        installRuntime(false);
        // The release host is shared by all cases, so its request count is taken before each case
        // starts.
        const int before = host.requestCount();

        QProcess process;
        start(process, {QStringLiteral("launch"), project.path(), QStringLiteral("prod")}, environment());
        // The signal is sent only once the download has reached the host.
        ASSERT_TRUE(waitUntil([&]() { return host.requestCount() > before; }, 30000));
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(process.processId()), c.signalNumber);
        // The time measured runs from the signal until the process has stopped running.
        ASSERT_TRUE(waitUntil([&]() { return process.state() == QProcess::NotRunning; }, 30000));
        const qint64 elapsed = clock.elapsed();
        const CliRun result = finish(process);
        // The measured time is written into the test report as a property keyed by the signal's
        // number.
        RecordProperty(std::string("signal_to_exit_ms_") + std::to_string(c.signalNumber), int(elapsed));
        // One signal ends it, long before the download's own bound (a minute) could.
        EXPECT_LT(elapsed, 10000);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.err.contains(QLatin1String("Cancelling the launch"))) << result.err.toStdString();
        // The build never started, so there was nothing to stop, and its echo never ran.
        EXPECT_FALSE(result.err.contains(QLatin1String("Stopping the build"))) << result.err.toStdString();
        EXPECT_FALSE(result.out.contains(QLatin1String("the build ran"))) << result.out.toStdString();
    }
    // No case reached the service, since every launch ended during the build step.
    EXPECT_TRUE(server->requests().isEmpty());
}
