// The launch from start to end against the fake service: steps, logs, uploads, and the published tree.

#include "launch_test_support.h"
#include "models/build_task.h"
#include "support/release_host.h"
#include "support/stand_in_bun.h"

#include <QCborArray>
#include <QCborValue>

namespace {

// Step titles in the order a first launch of an unseen folder runs them. Later launches skip some
// of them depending on what the service already holds.
const QString discovering = QStringLiteral("Discovering protocol");
const QString bundling = QStringLiteral("Creating bundle");
const QString suggesting = QStringLiteral("Suggesting bundle");
const QString uploadingBundle = QStringLiteral("Uploading bundle");
const QString uploadingParts = QStringLiteral("Uploading missing parts");
const QString finalizing = QStringLiteral("Finalizing launch");

// Used after successful launches: every step must be completed and must also carry an end time.
void expectAllCompleted(const LaunchRecord& record) {
    for (const LaunchStep& step : record.steps) {
        EXPECT_EQ(step.status, LaunchStepStatus::completed) << step.title.toStdString();
        EXPECT_TRUE(step.endTime.has_value()) << step.title.toStdString();
    }
}

} // namespace

// The first launch uploads the bundle and its parts, and the published folder must then match the
// project tree. A second launch of the unchanged project is told the bundle is present and skips
// both uploads.
TEST_F(LaunchTest, AFirstLaunchPublishesTheFolderByteForByteAndASecondFindsItPresent) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>hello</h1>");
    home.writeFile(QStringLiteral("site/css/site.css"), "body { color: red }");
    home.writeFile(QStringLiteral("site/.gitignore"), "node_modules\n");
    home.writeFile(QStringLiteral("site/.git/HEAD"), "ref: refs/heads/main\n"); // left out
    home.writeFile(QStringLiteral("site/docs/.git/config"), "[core]\n");        // kept: not top-level
    home.writeFile(QStringLiteral("site/a/same.txt"), "same contents");
    home.writeFile(QStringLiteral("site/b/same.txt"), "same contents");
    home.writeFile(QStringLiteral("site/data/blob.bin"), randomBytes(300 * 1024));
    (void)home.makeDir(QStringLiteral("site/empty"));
    const Project project = makeProject(QStringLiteral("site"));

    LaunchRecord first;
    EXPECT_TRUE(launch(project, first).success);
    EXPECT_EQ(first.titles(),
              (QStringList{discovering, bundling, suggesting, uploadingBundle, uploadingParts, finalizing}));
    expectAllCompleted(first);
    EXPECT_TRUE(server->violations().isEmpty()) << server->violations().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
    EXPECT_FALSE(QFileInfo::exists(server->publishedFolder(siteDomain) + QStringLiteral("/.git")));
    EXPECT_FALSE(service->hasLaunch(keyOf(project)));

    EXPECT_EQ(first.step(discovering)->logs,
              (QStringList{QStringLiteral("Discovering protocol from ") + server->service(),
                           QStringLiteral("✅ Protocols: tarv/0"),
                           QStringLiteral("✅ Base URL: ") + server->origin()}));
    EXPECT_EQ(first.step(suggesting)->logs, QStringList{QStringLiteral("Server responded: 200")});
    EXPECT_FALSE(first.step(suggesting)->message.has_value());
    // The bundle as sent in envelope key 6 of the first bundle request. Its size in KiB with two
    // decimals forms the upload log; for example, 2560 bytes gives "Uploading 2.50KB bundle".
    const QByteArray bundleBytes =
        server->requests(QStringLiteral("/api/0/bundle")).first().envelope.value(6).toByteArray();
    EXPECT_EQ(
        first.step(uploadingBundle)->logs,
        (QStringList{QStringLiteral("Uploading %1KB bundle").arg(bundleBytes.size() / 1024.0, 0, 'f', 2),
                     QStringLiteral("Upload complete")}));
    // Seven distinct contents, package.json included: the two equal files share one part.
    EXPECT_EQ(first.step(uploadingParts)->message, QStringLiteral("7 parts"));
    EXPECT_EQ(first.step(finalizing)->logs,
              (QStringList{QStringLiteral("Requesting finalization"), QStringLiteral("Launch finalized")}));
    // Finalization names the bundle by the hash the service returned for the upload.
    EXPECT_EQ(FakeHostingService::blake3Hex(bundleBytes),
              QString::fromLatin1(server->requests(QStringLiteral("/api/0/finalize"))
                                      .first()
                                      .envelope.value(6)
                                      .toByteArray()
                                      .toHex()));

    // Nothing changed: the service holds the bundle and every part.
    LaunchRecord second;
    EXPECT_TRUE(launch(project, second).success);
    // Suggestion found the bundle, so neither upload step ran. The bundle and missing endpoints
    // keep their single requests from the first launch, while finalization counts both launches.
    EXPECT_EQ(second.titles(), (QStringList{discovering, bundling, suggesting, finalizing}));
    expectAllCompleted(second);
    EXPECT_EQ(second.step(suggesting)->message, QStringLiteral("Bundle already present on server"));
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/bundle")), 1);
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), 1);
    EXPECT_EQ(server->finalizedCount(), 2);
}

// The package has two scripts, "Build" and "prebuild", both of which exit 1, and no "build". A
// successful launch that starts at discovery shows that neither of them ran as a build step.
TEST_F(LaunchTest, OnlyAScriptNamedExactlyBuildIsRun) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    // "Build" and "prebuild" are not the build script; running either would fail the launch.
    const Project project =
        makeProject(QStringLiteral("site"), {}, nullptr,
                    QStringLiteral(R"("scripts": {"Build": "exit 1", "prebuild": "exit 1"}, )"));
    ASSERT_EQ(project.tasks().size(), 2);
    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    EXPECT_EQ(record.titles().first(), discovering);
}

// Both contents are registered on the service beforehand. The bundle is new and is uploaded, but
// no part is missing, so the parts step is skipped and no missing request is sent.
TEST_F(LaunchTest, ANewBundleWhosePartsTheServiceHoldsGoesStraightToFinalization) {
    home.writeFile(QStringLiteral("site/public/index.html"), "<p>one</p>");
    home.writeFile(QStringLiteral("site/public/two.html"), "<p>two</p>");
    server->addPart("<p>one</p>");
    server->addPart("<p>two</p>");
    const Project project = makeProject(QStringLiteral("site"), QStringLiteral(R"("directory": "public", )"));

    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    EXPECT_EQ(record.titles(), (QStringList{discovering, bundling, suggesting, uploadingBundle, finalizing}));
    EXPECT_FALSE(record.step(suggesting)->message.has_value());
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), 0);
    EXPECT_EQ(treeDifferences(path(QStringLiteral("site/public")), server->publishedFolder(siteDomain)),
              QStringList());
}

// Parts are sorted by size (6, 5 and 4 MiB) and packed into chunks of at most 10 MiB. Since 6 + 5
// = 11 exceeds 10, the 6 MiB part travels alone, and 5 + 4 = 9 share the second chunk.
TEST_F(LaunchTest, MissingPartsTravelLargestFirstInChunksOfAtMostTenMebibytes) {
    constexpr qsizetype mib = 1024 * 1024;
    const QByteArray four = randomBytes(4 * mib);
    const QByteArray six = randomBytes(6 * mib);
    const QByteArray five = randomBytes(5 * mib);
    home.writeFile(QStringLiteral("site/public/four.bin"), four);
    home.writeFile(QStringLiteral("site/public/six.bin"), six);
    home.writeFile(QStringLiteral("site/public/five.bin"), five);
    const Project project = makeProject(QStringLiteral("site"), QStringLiteral(R"("directory": "public", )"));

    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    const LaunchStep* parts = record.step(uploadingParts);
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->message, QStringLiteral("3 parts"));
    EXPECT_EQ(parts->logs, (QStringList{QStringLiteral("Uploading 3 parts in 2 chunk(s)"),
                                        QStringLiteral("Uploading chunk 1/2 (1 parts)"),
                                        QStringLiteral("Uploading chunk 2/2 (2 parts)"),
                                        QStringLiteral("✅ All missing parts uploaded")}));
    const auto chunks = server->requests(QStringLiteral("/api/0/missing"));
    ASSERT_EQ(chunks.size(), 2);
    // Envelope key 7 of a missing request carries that chunk's parts in order.
    const QCborArray firstChunk = chunks[0].envelope.value(7).toArray();
    const QCborArray secondChunk = chunks[1].envelope.value(7).toArray();
    ASSERT_EQ(firstChunk.size(), 1);
    ASSERT_EQ(secondChunk.size(), 2);
    EXPECT_TRUE(firstChunk[0].toByteArray() == six);
    EXPECT_TRUE(secondChunk[0].toByteArray() == five);
    EXPECT_TRUE(secondChunk[1].toByteArray() == four);
    EXPECT_EQ(treeDifferences(path(QStringLiteral("site/public")), server->publishedFolder(siteDomain)),
              QStringList());

    // The step's progress counts the parts' bytes from none to all, never backwards; the ended step has no
    // bar. (Values in between are told at most about ten times a second, so which ones appear depends on
    // the pace of the upload.)
    QList<LaunchProgress> progress;
    // Only reports that carry a progress value count, and each of them must come while the step is
    // still running.
    for (const LaunchStep& update : record.updates) {
        if (update.title == uploadingParts && update.progress) {
            EXPECT_EQ(update.status, LaunchStepStatus::running);
            progress.append(*update.progress);
        }
    }
    // The sum of the three parts, 4 + 6 + 5 MiB.
    const qint64 total = 15 * mib;
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), (LaunchProgress{0, total}));
    EXPECT_EQ(progress.last(), (LaunchProgress{total, total}));
    for (qsizetype i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].done, progress[i - 1].done);
        EXPECT_EQ(progress[i].total, total);
    }
    // The step as finally recorded, after completion.
    EXPECT_FALSE(parts->progress.has_value());
}

// The configured directory "dist" does not exist. Bundling fails with a message naming it, and no
// /api/ operation is sent, although discovery's requests are allowed.
TEST_F(LaunchTest, AMissingConfiguredLaunchDirectoryFailsBeforeAnyOperation) {
    const Project project = makeProject(QStringLiteral("site"), QStringLiteral(R"("directory": "dist", )"));
    LaunchRecord record;
    EXPECT_FALSE(launch(project, record).success);
    EXPECT_EQ(record.titles(), (QStringList{discovering, bundling}));
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(record.last().message,
              QStringLiteral(
                  "Exception: Configured launch directory \"dist\" does not exist. Please build your project "
                  "or update vorn.directory in package.json."));
    // The failed step's titleWithDuration is its bare title.
    EXPECT_EQ(record.last().titleWithDuration(), bundling);
    for (const auto& request : server->requests()) {
        EXPECT_FALSE(request.path.startsWith(QLatin1String("/api/"))) << request.path.toStdString();
    }
}

// The service adds messages to its suggest answer. The log lists them as errors, then warnings,
// then infos, each with its own marker, while the step and the launch still succeed.
TEST_F(LaunchTest, AnswerMessagesAreLoggedErrorsFirstWithoutFailingTheLaunch) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    server->setBehaviour(QStringLiteral("/api/0/suggest"),
                         {.errors = {QStringLiteral("quota nearly used")},
                          .warnings = {QStringLiteral("w1"), QStringLiteral("w2")},
                          .infos = {QStringLiteral("cache warm")}});
    LaunchRecord record;
    EXPECT_TRUE(launch(makeProject(QStringLiteral("site")), record).success);
    EXPECT_EQ(record.step(suggesting)->logs,
              (QStringList{QStringLiteral("Server responded: 200"), QStringLiteral("❌ quota nearly used"),
                           QStringLiteral("⚠️  w1"), QStringLiteral("⚠️  w2"),
                           QStringLiteral("ℹ️  cache warm")}));
}

// Each case makes one endpoint misbehave and checks that the launch fails on the step of that
// operation with the text shown. An HTTP 500 gives "Request failed: 500", an answer of {1: false}
// gives "Failed", and no answer gives the timeout text.
TEST_F(LaunchTest, FailedOperationsFailTheCurrentStepWithTheirDisplayText) {
    struct Case {
        QString path;
        FakeHostingService::Behaviour behaviour;
        QString step;
        QString message;
    };
    QCborMap unsuccessful;
    unsuccessful.insert(1, false);
    const QList<Case> cases = {
        {QStringLiteral("/api/0/suggest"),
         {.status = 500},
         suggesting,
         QStringLiteral("Exception: Request failed: 500")},
        {QStringLiteral("/api/0/bundle"),
         {.rawBody = FakeHostingService::gzip(QCborValue(unsuccessful).toCbor())},
         uploadingBundle,
         QStringLiteral("Failed")},
        {QStringLiteral("/api/0/finalize"),
         {.neverAnswer = true},
         finalizing,
         QStringLiteral("TimeoutException: Request timed out after 0.3 seconds")},
    };
    // A 300 ms request limit ends the never-answering finalize case quickly; the timeout message
    // states it as 0.3 seconds.
    service->setLimits({.request = std::chrono::milliseconds(300)});
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A new folder each time, so the service never holds the bundle already.
        const QString folder = QStringLiteral("site%1").arg(++round);
        // The round number as content makes each folder's bundle differ from the last.
        home.writeFile(folder + QStringLiteral("/index.html"), QByteArray::number(round));
        // Clearing first ensures that only this case's endpoint misbehaves.
        server->clearBehaviours();
        server->setBehaviour(c.path, c.behaviour);
        const Project project = makeProject(folder);
        LaunchRecord record;
        EXPECT_FALSE(launch(project, record).success);
        EXPECT_EQ(record.last().title, c.step);
        EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
        EXPECT_EQ(record.last().message, c.message);
        EXPECT_FALSE(service->hasLaunch(keyOf(project)));
    }
}

TEST_F(LaunchTest, AFileChangedAfterBundlingFailsTheLaunchNamingIt) {
    const QString changed = home.writeFile(QStringLiteral("site/page.html"), "before");
    const Project project = makeProject(QStringLiteral("site"));
    LaunchRecord record;
    // The suggest step's first running report, the one with no logs yet, comes after bundling read
    // the file. Rewriting the file there changes it between bundling and the part upload.
    const auto onStep = [this](const LaunchStep& step) {
        if (step.title == suggesting && step.status == LaunchStepStatus::running && step.logs.isEmpty()) {
            home.writeFile(QStringLiteral("site/page.html"), "after!");
        }
    };
    EXPECT_FALSE(launch(project, record, {}, onStep).success);
    // The launch fails on the parts step, with a message naming the changed file's path.
    EXPECT_EQ(record.last().title, uploadingParts);
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    ASSERT_TRUE(record.last().message.has_value());
    EXPECT_TRUE(record.last().message->startsWith(QLatin1String("Exception: ")));
    EXPECT_TRUE(record.last().message->contains(changed)) << record.last().message->toStdString();
    // The changed bytes never went out, and nothing was published.
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), 0);
    EXPECT_EQ(server->finalizedCount(), 0);
}

// Two launches run at once against two services. A's suggest request is held forever, and B's is
// answered after 500 ms. Cancelling A must end it within a second while B finishes.
TEST_F(LaunchTest, CancellingALaunchDuringARequestLeavesAnotherLaunchRunning) {
    FakeHostingService other;
    other.addApiKey(apiKey);
    home.writeFile(QStringLiteral("a/index.html"), "a");
    home.writeFile(QStringLiteral("b/index.html"), "b");
    const Project cancelled = makeProject(QStringLiteral("a"));
    const Project carriesOn = makeProject(QStringLiteral("b"), {}, &other);
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.neverAnswer = true});
    other.setBehaviour(QStringLiteral("/api/0/suggest"), {.delayMs = 500});

    LaunchRecord recordA;
    LaunchRecord recordB;
    auto launchA = startLaunch(cancelled, recordA);
    auto launchB = startLaunch(carriesOn, recordB);
    // Waits until A's request is actually held, so the cancel lands during a request.
    ASSERT_TRUE(waitUntil([&]() { return server->heldRequestCount() == 1; }));
    QElapsedTimer clock;
    clock.start();
    service->cancelLaunch(keyOf(cancelled));
    EXPECT_FALSE(launchA.get().success);
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(recordA.last().title, suggesting);
    EXPECT_EQ(recordA.last().message, QStringLiteral("Exception: Launch cancelled"));
    EXPECT_FALSE(service->hasLaunch(keyOf(cancelled)));

    EXPECT_TRUE(launchB.get().success);
    EXPECT_EQ(recordB.last().title, finalizing);
    EXPECT_EQ(other.finalizedCount(), 1);

    // A launch started afterwards for the same target works.
    server->clearBehaviours();
    LaunchRecord again;
    // The cancel left no launch registered under A's key, so a new launch for the same project
    // runs to success once the service answers again.
    EXPECT_TRUE(launch(cancelled, again).success);
}

// The launch is cancelled from the first running report of discovery. Discovery still completes
// its three logs, and the launch then ends as "Cancelled" without starting bundling.
TEST_F(LaunchTest, ACancellationDuringDiscoveryIsSeenRightAfterIt) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));
    LaunchRecord record;
    const auto onStep = [&](const LaunchStep& step) {
        if (step.title == discovering && step.status == LaunchStepStatus::running && step.logs.isEmpty()) {
            service->cancelLaunch(keyOf(project));
        }
    };
    EXPECT_FALSE(launch(project, record, {}, onStep).success);
    EXPECT_EQ(record.titles(), QStringList{discovering});
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(record.last().message, QStringLiteral("Cancelled"));
    // Discovery itself is not watched: it ran to its end.
    EXPECT_EQ(record.last().logs.size(), 3);
}

// Disposing while A's suggest request is held ends the launch as cancelled. A later launch on the
// same service fails without sending a single request.
TEST_F(LaunchTest, DisposingCancelsRunningLaunchesAndClosesTheClient) {
    home.writeFile(QStringLiteral("site/index.html"), "x");
    const Project project = makeProject(QStringLiteral("site"));
    server->setBehaviour(QStringLiteral("/api/0/suggest"), {.neverAnswer = true});
    LaunchRecord record;
    auto running = startLaunch(project, record);
    ASSERT_TRUE(waitUntil([&]() { return server->heldRequestCount() == 1; }));
    service->dispose();
    EXPECT_FALSE(running.get().success);
    EXPECT_EQ(record.last().message, QStringLiteral("Exception: Launch cancelled"));

    // Request count before the later launch; it must be unchanged afterwards.
    const int before = static_cast<int>(server->requests().size());
    LaunchRecord after;
    EXPECT_FALSE(launch(project, after).success);
    EXPECT_EQ(static_cast<int>(server->requests().size()), before);
}

// A failing build is the only step, and the service receives no request. The failed step's log
// holds the build's output: the last 30 lines of a long build, all lines of a short one with
// colour codes removed, or a note that nothing was printed.
TEST_F(LaunchTest, AFailedBuildShowsItsLastLinesInTheFailedStep) {
    installStandInBun();
    struct Case {
        const char* name;
        QByteArray script;
        QStringList logs;
    };
    QStringList lastThirty{QStringLiteral("The last 30 of the build's 45 lines:")};
    for (int i = 16; i <= 45; ++i) {
        lastThirty.append(QStringLiteral("line %1").arg(i));
    }
    const Case cases[] = {
        {"a long build keeps its last 30 lines",
         "i=1; while [ $i -le 45 ]; do echo \"line $i\"; i=$((i+1)); done; exit 1\n", lastThirty},
        {"a short one all of them, colours dropped, both streams in the order written",
         "printf '\\033[31merror:\\033[0m bad input\\n'; echo 'on stderr' >&2; printf 'no end'; exit 2\n",
         {QStringLiteral("The build's output:"), QStringLiteral("error: bad input"),
          QStringLiteral("on stderr"), QStringLiteral("no end")}},
        {"a silent one says so", "exit 3\n", {QStringLiteral("The build printed nothing.")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("site%1").arg(++n);
        home.writeFile(folder + QStringLiteral("/index.html"), "x");
        home.writeFile(folder + QStringLiteral("/scripts/build.sh"), c.script);
        const Project project = makeProject(
            folder, {}, nullptr, QStringLiteral(R"("scripts": {"build": "sh scripts/build.sh"}, )"));
        LaunchRecord record;
        EXPECT_FALSE(launch(project, record).success);
        ASSERT_EQ(record.titles(), QStringList{BuildTask::stepTitle()});
        const LaunchStep& failed = record.last();
        EXPECT_EQ(failed.status, LaunchStepStatus::failed);
        EXPECT_EQ(failed.message, QStringLiteral("Build task failed"));
        EXPECT_EQ(failed.logs.lines(), c.logs);
        // The lines come with the failure in one report, so a reader of the reports sees them after it.
        EXPECT_EQ(record.updates.at(record.updates.size() - 2).logs.lines(), QStringList());
    }
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(LaunchTest, TheRuntimesFirstDownloadIsLoggedInTheBuildStep) {
    ReleaseHost host;
    host.serveArchive(ReleaseHost::makeZip({{QStringLiteral("bun-linux-x64/bun"), standInBunScript()}}));
    home.writeFile(QStringLiteral("site/index.html"), "x");
    home.writeFile(QStringLiteral("site/scripts/build.sh"), "echo built\n");
    const Project project = makeProject(QStringLiteral("site"), {}, nullptr,
                                        QStringLiteral(R"("scripts": {"build": "sh scripts/build.sh"}, )"));
    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    const LaunchStep* build = record.step(BuildTask::stepTitle());
    ASSERT_NE(build, nullptr);
    const QStringList logs = build->logs.lines();
    ASSERT_GE(logs.size(), 2) << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logs.first(), QStringLiteral("Downloading Bun 1.3.2…"));
    EXPECT_TRUE(logs.last().startsWith(QStringLiteral("Downloading Bun 1.3.2… ")))
        << logs.last().toStdString();
    const QStringList figures =
        logs.last().mid(QStringLiteral("Downloading Bun 1.3.2… ").size()).split(QStringLiteral(" of "));
    ASSERT_EQ(figures.size(), 2);
    // Equal figures mean the download completed.
    EXPECT_EQ(figures.first(), figures.last()) << "the last line reports the whole archive";
    // The build's own output goes to the build's output, not into the step's log.
    EXPECT_FALSE(logs.contains(QStringLiteral("built")));
    EXPECT_EQ(host.requestCount(), 1);
}
