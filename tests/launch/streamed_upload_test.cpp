// A part past the streaming threshold goes up while it is compressed, in a body framed by the chunked coding
// after "Expect: 100-continue"; a service that refuses that gets it compressed first, with a length. Either
// way the site is published byte for byte, and a stalled or cancelled streamed body ends as any upload does.

#include "launch_test_support.h"

namespace {

constexpr qsizetype mib = 1024 * 1024;
const QString uploadingParts = QStringLiteral("Uploading missing parts");

// A short request limit, and a streaming threshold low enough that a few MiB stream.
LaunchService::Limits shortLimits() {
    LaunchService::Limits limits;
    limits.request = std::chrono::milliseconds(1000);
    limits.streamedChunkBytes = mib;
    limits.continueWait = std::chrono::milliseconds(200);
    return limits;
}

} // namespace

TEST_F(LaunchTest, ALargePartIsStreamedOrSentWithALengthWhenTheServiceRefusesAndPublishesEither) {
    struct Case {
        const char* name;
        bool refuseChunked;
        // Requests of parts that reach the service: the streamed one, (the same with a length,) the small
        // one.
        qsizetype expectedMissingRequests;
    };
    const QList<Case> cases = {{"streamed", false, 2}, {"refused with 411", true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.first()) {
            TearDown(); // a service and a client of its own for each case
            SetUp();
        }
        service->setLimits(shortLimits());
        server->setRefuseChunked(c.refuseChunked);
        // Past the chunk limit, so it travels alone; the rest fits one chunk below the threshold.
        const QByteArray large = randomBytes(LaunchService::chunkLimit + 123);
        home.writeFile(QStringLiteral("site/media/large.bin"), large);
        home.writeFile(QStringLiteral("site/index.html"), "<p>small</p>");
        home.writeFile(QStringLiteral("site/notes.txt"), QByteArray(200 * 1024, 'n'));
        const Project project = makeProject(QStringLiteral("site"));
        qint64 partBytes = 0;
        for (const char* file :
             {"site/media/large.bin", "site/index.html", "site/notes.txt", "site/package.json"}) {
            partBytes += QFileInfo(path(QString::fromLatin1(file))).size();
        }

        LaunchRecord record;
        ASSERT_TRUE(launch(project, record).success)
            << record.last().title.toStdString() << ": "
            << record.last().message.value_or(QString()).toStdString();
        EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
        EXPECT_EQ(server->violations(), QStringList());

        // The large part alone in the first chunk, streamed (then, when refused, again with a length); the
        // small ones in the second, with a length.
        const QList<FakeHostingService::Request> uploads = server->requests(QStringLiteral("/api/0/missing"));
        ASSERT_EQ(uploads.size(), c.expectedMissingRequests);
        EXPECT_EQ(uploads[0].header("Transfer-Encoding"), QByteArrayLiteral("chunked"));
        EXPECT_EQ(uploads[0].header("Expect").toLower(), QByteArrayLiteral("100-continue"));
        EXPECT_TRUE(uploads[0].header("Content-Length").isEmpty());
        for (qsizetype i = 1; i < uploads.size(); ++i) {
            EXPECT_TRUE(uploads[i].header("Transfer-Encoding").isEmpty()) << i;
            EXPECT_FALSE(uploads[i].header("Content-Length").isEmpty()) << i;
        }
        if (c.refuseChunked) {
            EXPECT_EQ(uploads[1].envelope.value(7).toArray().at(0).toByteArray(), large);
        } else {
            EXPECT_EQ(uploads[0].envelope.value(7).toArray().at(0).toByteArray(), large);
        }
        const bool toldOfRefusal =
            record.step(uploadingParts)
                ->logs.lines()
                .contains(QStringLiteral(
                    "The service takes no streamed body (HTTP 411); compressing the chunk first"));
        EXPECT_EQ(toldOfRefusal, c.refuseChunked);

        // Progress never goes back and ends at the content's total, streamed or not.
        qint64 previous = 0;
        qint64 last = -1;
        for (const LaunchStep& step : record.updates) {
            if (step.title == uploadingParts && step.progress) {
                EXPECT_EQ(step.progress->total, partBytes);
                EXPECT_GE(step.progress->done, previous);
                previous = step.progress->done;
                last = step.progress->done;
            }
        }
        EXPECT_EQ(last, partBytes);
    }
}

TEST_F(LaunchTest, AStalledReceiverFailsAStreamedBodyOnTheNoProgressLimit) {
    service->setLimits(shortLimits());
    server->setRecordBodies(false);
    server->setReadRate(std::nullopt);
    home.writeFile(QStringLiteral("site/video.bin"), randomBytes(16 * mib));
    const Project project = makeProject(QStringLiteral("site"));
    const auto stall = [this](const LaunchStep& step) {
        if (step.title == uploadingParts && step.status == LaunchStepStatus::running) {
            server->setReadRate(0);
        }
    };
    LaunchRecord record;
    EXPECT_FALSE(launch(project, record, {}, stall).success);
    EXPECT_EQ(record.last().title, uploadingParts);
    EXPECT_EQ(record.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(record.last().message, QStringLiteral("TimeoutException: Request timed out after 1 seconds"));
    ASSERT_EQ(server->requests(QStringLiteral("/api/0/missing")).size(), 0)
        << "the stalled body must never have reached the service whole";
}

TEST_F(LaunchTest, CancellingDuringAStreamedBodyStopsTheLaunchPromptly) {
    service->setLimits(shortLimits());
    server->setRecordBodies(false);
    // Slow enough that the body is still going when the launch is cancelled.
    server->setReadRate(512 * 1024);
    home.writeFile(QStringLiteral("site/video.bin"), randomBytes(16 * mib));
    const Project project = makeProject(QStringLiteral("site"));
    QElapsedTimer sinceCancel;
    const auto cancelOnceMoving = [&](const LaunchStep& step) {
        if (step.title == uploadingParts && step.progress && step.progress->done > 0 &&
            !sinceCancel.isValid()) {
            sinceCancel.start();
            service->cancelLaunch(keyOf(project));
        }
    };
    LaunchRecord record;
    EXPECT_FALSE(launch(project, record, {}, cancelOnceMoving).success);
    ASSERT_TRUE(sinceCancel.isValid()) << "no progress was reported while the body streamed";
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_EQ(record.last().title, uploadingParts);
    EXPECT_EQ(record.last().message, QStringLiteral("Exception: Launch cancelled"));
    EXPECT_FALSE(service->hasLaunch(keyOf(project)));
    EXPECT_EQ(server->requests(QStringLiteral("/api/0/missing")).size(), 0);
}

TEST_F(LaunchTest, TheStreamingThresholdIsEachServicesOwn) {
    // One service streams past a lowered threshold; another, made afterwards with the default limits, sends
    // the same size of part with a length.
    service->setLimits(shortLimits());
    Launcher other;
    struct Case {
        const char* name;
        Launcher* launcher;
        bool streamed;
    };
    const QList<Case> cases = {{"lowered threshold", launcher.get(), true},
                               {"default threshold", &other, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QStringLiteral("site%1").arg(&c - cases.data());
        home.writeFile(folder + QStringLiteral("/large.bin"), randomBytes(LaunchService::chunkLimit + 123));
        const Project project = makeProject(folder);
        const qsizetype before = server->requests(QStringLiteral("/api/0/missing")).size();

        LaunchRecord record;
        LaunchService::StepCallback onStep = [&record](LaunchStep step) { record.add(step); };
        ASSERT_TRUE(Pending<LaunchResult>(
                        startJob(c.launcher->launch(project, project.sites().first()), apiKey, onStep))
                        .get()
                        .success);
        const QList<FakeHostingService::Request> uploads = server->requests(QStringLiteral("/api/0/missing"));
        ASSERT_GT(uploads.size(), before);
        const FakeHostingService::Request& large = uploads[before]; // largest first
        EXPECT_EQ(large.header("Transfer-Encoding") == QByteArrayLiteral("chunked"), c.streamed);
        EXPECT_EQ(large.header("Content-Length").isEmpty(), c.streamed);
    }
    other.dispose();
}

TEST_F(LaunchTest, AServiceThatReadsOnlyLengthsGetsStreamedChunksWithALengthFromItsFirstRefusal) {
    using LengthOnly = FakeHostingService::LengthOnly;
    struct Case {
        const char* name;
        LengthOnly lengthOnly;
    };
    const QList<Case> cases = {
        {"500 at the head", {500, false}},          {"413 at the head", {413, false}},
        {"422 at the head", {422, false}},          {"a close at the head", {0, false}},
        {"400 once the body started", {400, true}}, {"a close once the body started", {0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.first()) {
            TearDown(); // a service and a client of its own for each case
            SetUp();
        }
        service->setLimits(shortLimits());
        server->setLengthOnly(c.lengthOnly);
        // Two chunks past the streaming threshold: the first is refused streamed, the second goes with a
        // length at once.
        home.writeFile(QStringLiteral("site/a.bin"), randomBytes(LaunchService::chunkLimit / 2 + 1000));
        home.writeFile(QStringLiteral("site/b.bin"), randomBytes(LaunchService::chunkLimit / 2 + 2000));
        const Project project = makeProject(QStringLiteral("site"));

        LaunchRecord record;
        ASSERT_TRUE(launch(project, record).success)
            << record.last().title.toStdString() << ": "
            << record.last().message.value_or(QString()).toStdString();
        EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());

        const QList<FakeHostingService::Request> uploads = server->requests(QStringLiteral("/api/0/missing"));
        ASSERT_EQ(uploads.size(), 3);
        EXPECT_EQ(uploads[0].header("Transfer-Encoding"), QByteArrayLiteral("chunked"));
        for (qsizetype i = 1; i < uploads.size(); ++i) {
            EXPECT_TRUE(uploads[i].header("Transfer-Encoding").isEmpty()) << i;
            EXPECT_FALSE(uploads[i].header("Content-Length").isEmpty()) << i;
        }
    }
}
