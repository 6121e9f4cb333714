// Uploads over a link that is slow, or stops: the time limit counts time without progress, so a slow link
// that keeps moving succeeds and a stalled one fails. And how far an upload has come, as its step shows it.

#include "launch_test_support.h"
#include "support/log_capture.h"

namespace {

const QString uploadingBundle = QStringLiteral("Uploading bundle");
const QString uploadingParts = QStringLiteral("Uploading missing parts");

// The progress values a step reported, in order.
QList<LaunchProgress> progressOf(const LaunchRecord& record, const QString& title) {
    QList<LaunchProgress> values;
    for (const LaunchStep& step : record.updates) {
        if (step.title == title && step.progress) {
            values.append(*step.progress);
        }
    }
    return values;
}

} // namespace

TEST_F(LaunchTest, ASlowUplinkThatKeepsMovingSucceedsAndAStalledOneTimesOut) {
    const auto limit = std::chrono::milliseconds(1000);
    service->setLimits({.request = limit});
    server->setRecordBodies(false);
    // 1 MiB a second: the 3 MiB part takes several times the limit to send.
    server->setReadRate(1024 * 1024);
    home.writeFile(QStringLiteral("slow/video.bin"), randomBytes(3 * 1024 * 1024));
    const Project slow = makeProject(QStringLiteral("slow"));
    LogCapture log;

    LaunchRecord record;
    QElapsedTimer clock;
    qint64 uploadMs = 0;
    const auto timeUpload = [&](const LaunchStep& step) {
        if (step.title == uploadingParts && step.status == LaunchStepStatus::running && !clock.isValid()) {
            clock.start();
        }
        if (step.title == uploadingParts && step.status == LaunchStepStatus::completed) {
            uploadMs = clock.elapsed();
        }
    };
    EXPECT_TRUE(launch(slow, record, {}, timeUpload).success)
        << record.last().title.toStdString() << ": "
        << record.last().message.value_or(QString()).toStdString() << "\n"
        << log.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_GT(uploadMs, 2 * limit.count()) << "the link was not slow enough to tell";

    // The same link stops moving bytes while the parts go up.
    home.writeFile(QStringLiteral("stalled/video.bin"), randomBytes(2 * 1024 * 1024));
    const Project stalled = makeProject(QStringLiteral("stalled"));
    LaunchRecord failed;
    const auto stall = [this](const LaunchStep& step) {
        if (step.title == uploadingParts && step.status == LaunchStepStatus::running) {
            server->setReadRate(0);
        }
    };
    EXPECT_FALSE(launch(stalled, failed, {}, stall).success);
    EXPECT_EQ(failed.last().title, uploadingParts);
    EXPECT_EQ(failed.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(failed.last().message, QStringLiteral("TimeoutException: Request timed out after 1 seconds"));
    EXPECT_FALSE(failed.last().progress.has_value());

    // Whatever happened, the key never reached the log.
    EXPECT_FALSE(log.lines().isEmpty());
    EXPECT_FALSE(log.contains(apiKey)) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LaunchTest, UploadsReportProgressThatGrowsToTheirTotal) {
    constexpr qsizetype mib = 1024 * 1024;
    qint64 partBytes = 0;
    for (const auto& [name, size] :
         QList<std::pair<QString, qsizetype>>{{QStringLiteral("six.bin"), 6 * mib},
                                              {QStringLiteral("five.bin"), 5 * mib},
                                              {QStringLiteral("four.bin"), 4 * mib}}) {
        home.writeFile(QStringLiteral("site/") + name, randomBytes(size));
        partBytes += size;
    }
    const Project project = makeProject(QStringLiteral("site"));
    partBytes += QFileInfo(path(QStringLiteral("site/package.json"))).size();

    LaunchRecord record;
    ASSERT_TRUE(launch(project, record).success);
    const qint64 bundleBytes =
        server->requests(QStringLiteral("/api/0/bundle")).first().envelope.value(6).toByteArray().size();
    for (const auto& [title, total] :
         QList<std::pair<QString, qint64>>{{uploadingBundle, bundleBytes}, {uploadingParts, partBytes}}) {
        SCOPED_TRACE(title.toStdString());
        const QList<LaunchProgress> values = progressOf(record, title);
        ASSERT_FALSE(values.isEmpty());
        // Log lines repeat the step with its progress as it stands, so a value may come twice.
        for (qsizetype i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].total, total);
            if (i > 0) {
                EXPECT_GE(values[i].done, values[i - 1].done);
            }
        }
        EXPECT_EQ(values.last().done, total);
        // The step's end clears it.
        EXPECT_FALSE(record.step(title)->progress.has_value());
        EXPECT_EQ(record.step(title)->status, LaunchStepStatus::completed);
    }
    // The chunk lines are still there beside the progress.
    EXPECT_EQ(record.step(uploadingParts)->logs.lines().value(1),
              QStringLiteral("Uploading chunk 1/2 (1 parts)"));
}
