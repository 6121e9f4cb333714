/*
 * End-to-end tests of S3Publisher against the local store that S3BucketTest provides, each run
 * through launchToBucket. A test writes a site folder and publishes it to a fresh bucket. It then
 * checks the objects, their headers, the manifest record and the store's request log: which PUTs,
 * POSTs and DELETEs were served, and in what order. Several tests launch twice against one bucket
 * to cover incremental uploads, cancelling, a file edited after the scan, refusals at the
 * connection step and rollbacks.
 */
#include "s3_bucket_fixture.h"
#include "s3_launch_support.h"
#include "support/seeded_bytes.h"

#include <QJsonDocument>

namespace {

// One mebibyte, 1048576 bytes, used for the multipart thresholds and part sizes below.
constexpr qint64 mib = 1024 * 1024;

// Returns the index of the first line that starts with start, or -1 when none does.
qsizetype indexOf(const QStringList& lines, const QString& start) {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(start)) {
            return i;
        }
    }
    return -1;
}

class S3Launch : public S3BucketTest {
protected:
    // The bundle hash in the record of the launch the bucket holds.
    static QString manifestBundle(const QString& bucket, const QString& prefix = {}) {
        // The manifest sits beside the site under the same prefix. A missing or unparsable object
        // gives an empty JSON object, so the result is then an empty string.
        const QByteArray bytes = objectBytes(bucket, prefix + QStringLiteral(".vorn-manifest.json"));
        return QJsonDocument::fromJson(bytes).object().value(QStringLiteral("bundle")).toString();
    }
};

// Each path is picked to get its own expected type and lifetime. index.html is never cached, names
// with a hash-like segment are immutable for a year, and the rest get 300 seconds.
TEST_F(S3Launch, WritesObjectsThatAnyClientReadsBackWithTheirTypesAndLifetimes) {
    struct File {
        const char* path;
        QByteArray content;
        const char* contentType;
        const char* cacheControl;
    };
    const QList<File> files = {
        {"index.html", "<!doctype html><p>home</p>", "text/html; charset=utf-8", "no-cache"},
        {"css/site.css", "body { color: red }", "text/css; charset=utf-8", "public, max-age=300"},
        {"assets/index-DiwrgTda.js", "console.log(1)", "text/javascript; charset=utf-8",
         "public, max-age=31536000, immutable"},
        {"assets/app.3f9a1c2e.css", "p{}", "text/css; charset=utf-8", "public, max-age=31536000, immutable"},
        {"img/logo.png", seededBytes(3000, 1), "image/png", "public, max-age=300"},
        // A date is not a content hash; a name with spaces and a '+' keeps both.
        {"photos/beach-20240101.webp", seededBytes(500, 2), "image/webp", "public, max-age=300"},
        {"docs/notes 2024+draft.txt", "plain words", "text/plain; charset=utf-8", "public, max-age=300"},
        {"data.bin", seededBytes(100, 3), "application/octet-stream", "public, max-age=300"},
    };
    // The sum of all file sizes. With all eight files new and each sent in one piece, bytesSent
    // must equal it and partsUploaded must equal the file count.
    qint64 bytes = 0;
    for (const File& file : files) {
        write(QString::fromUtf8(file.path), file.content);
        bytes += file.content.size();
    }
    const QString bucket = newBucket();

    // The service carries the prefix www, so every key checked below, and the manifest, live under
    // www/.
    const S3LaunchRun run = launchToBucket(store->service(bucket, QStringLiteral("www")), folder());

    ASSERT_TRUE(run.succeeded) << run.allText().toStdString();
    EXPECT_EQ(run.figures.partsUploaded, files.size());
    EXPECT_EQ(run.figures.bytesSent, bytes);
    EXPECT_EQ(run.step(QStringLiteral("Uploading files")).message,
              QStringLiteral("8 new, 0 changed, 0 unchanged"));
    for (const File& file : files) {
        SCOPED_TRACE(file.path);
        const QString key = QStringLiteral("www/") + QString::fromUtf8(file.path);
        const QJsonObject head = headObject(bucket, key);
        EXPECT_EQ(head.value(QStringLiteral("ContentType")).toString(), QString::fromUtf8(file.contentType));
        EXPECT_EQ(head.value(QStringLiteral("CacheControl")).toString(),
                  QString::fromUtf8(file.cacheControl));
        EXPECT_EQ(objectBytes(bucket, key), file.content);
    }
    // The manifest stores the bundle hash as hashText renders it, not the raw bytes that
    // launchToBucket kept.
    EXPECT_EQ(manifestBundle(bucket, QStringLiteral("www/")), BundleBuilder::hashText(run.bundleHash));
}

// The first launch sends four files. The second changes one and removes one, so its summary reads
// 0 new, 1 changed and 2 unchanged (index.html and about.html), and the removed file is not
// counted at all.
TEST_F(S3Launch, AgainAfterOneChangeUploadsThatFileAndDeletesRemovedOnesAfterTheUploads) {
    write(QStringLiteral("index.html"), "<p>home</p>");
    write(QStringLiteral("about.html"), "<p>about</p>");
    write(QStringLiteral("css/site.css"), "body{}");
    write(QStringLiteral("old.html"), "<p>old</p>");
    const QString bucket = newBucket();
    const QString service = store->service(bucket);
    ASSERT_TRUE(launchToBucket(service, folder()).succeeded);

    write(QStringLiteral("css/site.css"), "body{color:blue}");
    remove(QStringLiteral("old.html"));
    // Cleared so that the request log holds only the second launch.
    store->clearRequests();
    const S3LaunchRun again = launchToBucket(service, folder());

    ASSERT_TRUE(again.succeeded) << again.allText().toStdString();
    EXPECT_EQ(again.step(QStringLiteral("Uploading files")).message,
              QStringLiteral("0 new, 1 changed, 2 unchanged"));
    EXPECT_EQ(again.figures.partsUploaded, 1);
    const QStringList writes = served(QStringLiteral("PUT "));
    // Exactly two PUTs: the changed stylesheet and the manifest. Unchanged files are not
    // rewritten.
    ASSERT_EQ(writes.size(), 2) << writes.join(QLatin1Char('\n')).toStdString();
    // The new content first, the record of the launch next, and only then the file that is gone.
    const QStringList order = store->requests();
    const qsizetype changed = indexOf(order, QStringLiteral("PUT /%1/css/site.css ").arg(bucket));
    const qsizetype recorded = indexOf(order, QStringLiteral("PUT /%1/.vorn-manifest.json ").arg(bucket));
    const qsizetype deleted = indexOf(order, QStringLiteral("DELETE /%1/old.html ").arg(bucket));
    ASSERT_GE(changed, 0);
    // A missing request makes indexOf return -1, which also fails these comparisons.
    EXPECT_LT(changed, recorded);
    EXPECT_LT(recorded, deleted);
    EXPECT_EQ(served(QStringLiteral("DELETE ")).size(), 1);
    // The expected list is in byte order, where the manifest's leading dot comes first.
    EXPECT_EQ(keys(bucket), (QStringList{QStringLiteral(".vorn-manifest.json"), QStringLiteral("about.html"),
                                         QStringLiteral("css/site.css"), QStringLiteral("index.html")}));
    EXPECT_EQ(objectBytes(bucket, QStringLiteral("css/site.css")), QByteArray("body{color:blue}"));

    // Nothing changed: nothing is written or deleted.
    store->clearRequests();
    const S3LaunchRun unchanged = launchToBucket(service, folder());
    ASSERT_TRUE(unchanged.succeeded);
    EXPECT_EQ(served(QStringLiteral("PUT ")), QStringList());
    EXPECT_EQ(served(QStringLiteral("DELETE ")), QStringList());
}

// 12 MiB + 3 bytes in 5 MiB parts gives three parts: 5 MiB, 5 MiB and 2 MiB + 3 bytes. Each part
// is a PUT with partNumber, between one POST ?uploads that opens the upload and one POST
// ?uploadId= that completes it.
TEST_F(S3Launch, SendsALargeFileInPartsThatComeBackWhole) {
    const QByteArray large = seededBytes(12 * mib + 3, 7);
    write(QStringLiteral("video/intro.mp4"), large);
    write(QStringLiteral("index.html"), "<p>watch</p>");
    const QString bucket = newBucket();
    S3LaunchOptions options;
    options.upload.multipartThreshold = 5 * mib;
    options.upload.partSize = 5 * mib;

    const S3LaunchRun run = launchToBucket(store->service(bucket), folder(), options);

    ASSERT_TRUE(run.succeeded) << run.allText().toStdString();
    const QString object = QStringLiteral("/%1/video/intro.mp4").arg(bucket);
    EXPECT_EQ(served(QStringLiteral("POST %1?uploads").arg(object)).size(), 1);
    EXPECT_EQ(served(QStringLiteral("PUT %1?partNumber=").arg(object)).size(), 3);
    EXPECT_EQ(served(QStringLiteral("POST %1?uploadId=").arg(object)).size(), 1);
    // The trailing space matches only a PUT of the whole object with no query, which must not
    // happen.
    EXPECT_EQ(served(QStringLiteral("PUT %1 ").arg(object)).size(), 0);
    // The 12 extra bytes are index.html's "<p>watch</p>", which is sent whole.
    EXPECT_EQ(run.figures.bytesSent, large.size() + 12);
    EXPECT_EQ(
        headObject(bucket, QStringLiteral("video/intro.mp4")).value(QStringLiteral("ContentType")).toString(),
        QStringLiteral("video/mp4"));
    EXPECT_TRUE(objectBytes(bucket, QStringLiteral("video/intro.mp4")) == large);
}

// 15 MiB in 5 MiB parts makes three parts. onStep sets the flag as soon as any step's progress
// shows something done, so isCancelled turns true partway through the upload.
TEST_F(S3Launch, CancelledDuringALargeFileAbortsItsUploadAndKeepsTheLastLaunch) {
    write(QStringLiteral("index.html"), "<p>first</p>");
    const QString bucket = newBucket();
    const QString service = store->service(bucket);
    const S3LaunchRun first = launchToBucket(service, folder());
    ASSERT_TRUE(first.succeeded);

    write(QStringLiteral("video/intro.mp4"), seededBytes(15 * mib, 8));
    store->clearRequests();
    bool cancelled = false;
    S3LaunchOptions options;
    options.upload.multipartThreshold = 5 * mib;
    options.upload.partSize = 5 * mib;
    options.isCancelled = [&cancelled]() { return cancelled; };
    options.onStep = [&cancelled](const LaunchStep& step) {
        cancelled = cancelled || (step.progress && step.progress->done > 0);
    };
    const S3LaunchRun second = launchToBucket(service, folder(), options);

    EXPECT_FALSE(second.succeeded);
    EXPECT_EQ(second.last().title, QStringLiteral("Uploading files"));
    EXPECT_EQ(second.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(second.last().message, QStringLiteral("Cancelled"));
    const QString object = QStringLiteral("/%1/video/intro.mp4").arg(bucket);
    // Asked to abort (s3rver 3.7.1 answers it 405, having no abort of its own; S3 frees the parts).
    EXPECT_EQ(served(QStringLiteral("DELETE %1?uploadId=").arg(object)).size(), 1);
    // There is no completing POST, so the parts never become an object, and the bucket still holds
    // only the first launch's files and manifest.
    EXPECT_EQ(served(QStringLiteral("POST %1?uploadId=").arg(object)).size(), 0);
    EXPECT_EQ(keys(bucket),
              (QStringList{QStringLiteral(".vorn-manifest.json"), QStringLiteral("index.html")}));
    EXPECT_EQ(manifestBundle(bucket), BundleBuilder::hashText(first.bundleHash));
}

// Runs once with a 1000-byte file sent whole and once with an 11 MiB file sent in three 5
// MiB-sized parts. parallel = 1 makes the uploads run one at a time. In both cases the publisher
// must stop before the file or the manifest is written, and the multipart case must never complete
// its upload.
TEST_F(S3Launch, AFileChangedSinceTheScanIsNotPublished) {
    struct Case {
        const char* name;
        qint64 size;
    };
    const QList<Case> cases = {{"whole", 1000}, {"in parts", 11 * mib}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites both files in the shared folder and publishes to a new bucket, so
        // neither case sees the other's objects.
        write(QStringLiteral("index.html"), "<p>home</p>");
        write(QStringLiteral("file.bin"), seededBytes(c.size, 5));
        const QString bucket = newBucket();
        S3LaunchOptions options;
        options.upload.parallel = 1;
        options.upload.multipartThreshold = 5 * mib;
        options.upload.partSize = 5 * mib;
        // The same size, other bytes, after the scan hashed the file: only its hash tells.
        options.afterScan = [this, c]() { write(QStringLiteral("file.bin"), seededBytes(c.size, 6)); };

        const S3LaunchRun run = launchToBucket(store->service(bucket), folder(), options);

        EXPECT_FALSE(run.succeeded);
        EXPECT_TRUE(run.error.contains(QStringLiteral("File changed since the bundle was made")))
            << run.error.toStdString();
        EXPECT_EQ(run.last().title, QStringLiteral("Uploading files"));
        EXPECT_FALSE(keys(bucket).contains(QStringLiteral("file.bin")));
        EXPECT_FALSE(keys(bucket).contains(QStringLiteral(".vorn-manifest.json")));
        EXPECT_EQ(served(QStringLiteral("POST /%1/file.bin?uploadId=").arg(bucket)), QStringList());
    }
}

// Each case differs from a good launch in one thing: the secret, the access key id, the bucket
// name or the clock. The failure must land on the Connecting step with both a plain-words hint and
// the store's error code, and it must come before any PUT.
TEST_F(S3Launch, RefusalsFailTheConnectionStepWithWhatToFix) {
    write(QStringLiteral("index.html"), "<p>home</p>");
    const QString bucket = newBucket();
    struct Case {
        const char* name;
        QString bucket;
        QString accessKeyId;
        QString secret;
        // Shifts the signing clock. Twenty minutes either way is past the skew the store accepts,
        // so it answers RequestTimeTooSkewed.
        qint64 clockOffsetSeconds;
        QStringList said;
    };
    const QString existing = bucket;
    const QList<Case> cases = {
        {"wrong secret",
         existing,
         LocalS3Store::accessKeyId(),
         QStringLiteral("not-the-secret"),
         0,
         {QStringLiteral("secret access key from AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"),
          QStringLiteral("SignatureDoesNotMatch")}},
        {"unknown access key",
         existing,
         QStringLiteral("AKIDNOTKNOWNHERE"),
         LocalS3Store::secretAccessKey(),
         0,
         {QStringLiteral("does not know the access key"), QStringLiteral("InvalidAccessKeyId")}},
        {"missing bucket",
         QStringLiteral("no-such-bucket"),
         LocalS3Store::accessKeyId(),
         LocalS3Store::secretAccessKey(),
         0,
         {QStringLiteral("Bucket \"no-such-bucket\" does not exist"), QStringLiteral("NoSuchBucket")}},
        {"clock 20 minutes fast",
         existing,
         LocalS3Store::accessKeyId(),
         LocalS3Store::secretAccessKey(),
         20 * 60,
         {QStringLiteral("clock"), QStringLiteral("RequestTimeTooSkewed")}},
        {"clock 20 minutes slow",
         existing,
         LocalS3Store::accessKeyId(),
         LocalS3Store::secretAccessKey(),
         -20 * 60,
         {QStringLiteral("clock"), QStringLiteral("RequestTimeTooSkewed")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->clearRequests();
        S3LaunchOptions options;
        options.accessKeyId = c.accessKeyId;
        options.secret = c.secret;
        if (c.clockOffsetSeconds != 0) {
            const qint64 offset = c.clockOffsetSeconds;
            options.clock = [offset]() { return QDateTime::currentDateTimeUtc().addSecs(offset); };
        }
        const S3LaunchRun run = launchToBucket(store->service(c.bucket), folder(), options);

        EXPECT_FALSE(run.succeeded);
        EXPECT_EQ(run.last().title, QStringLiteral("Connecting to ") + c.bucket);
        EXPECT_EQ(run.last().status, LaunchStepStatus::failed);
        for (const QString& part : c.said) {
            EXPECT_TRUE(run.last().message.value_or(QString()).contains(part))
                << run.last().message.value_or(QString()).toStdString();
        }
        // The secret must not appear in any step message, log line or error, even when it is the
        // wrong one.
        EXPECT_FALSE(run.allText().contains(c.secret));
        EXPECT_EQ(served(QStringLiteral("PUT ")), QStringList());
    }
    // After all five refusals, the real bucket is still empty.
    EXPECT_EQ(keys(existing), QStringList());
}

// Only the bundle named in the bucket's manifest can be rolled back to. The first launch's hash is
// refused with rollbackRefusedText. The second's succeeds because the bucket already holds it.
TEST_F(S3Launch, RollsBackOnlyToTheLaunchTheBucketHolds) {
    write(QStringLiteral("index.html"), "<p>one</p>");
    const QString bucket = newBucket();
    const QString service = store->service(bucket);
    const S3LaunchRun first = launchToBucket(service, folder());
    write(QStringLiteral("index.html"), "<p>two</p>");
    const S3LaunchRun second = launchToBucket(service, folder());
    ASSERT_TRUE(first.succeeded && second.succeeded);

    store->clearRequests();
    S3LaunchOptions back;
    back.rollbackTo = first.bundleHash;
    const S3LaunchRun refused = launchToBucket(service, folder(), back);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.last().title, QStringLiteral("Rolling back"));
    EXPECT_EQ(refused.last().status, LaunchStepStatus::failed);
    EXPECT_EQ(refused.last().message, S3Publisher::rollbackRefusedText());

    back.rollbackTo = second.bundleHash;
    const S3LaunchRun current = launchToBucket(service, folder(), back);
    EXPECT_TRUE(current.succeeded);
    // Rolling back to the current launch writes and deletes nothing, and the page stays at the
    // second launch's content.
    EXPECT_EQ(served(QStringLiteral("PUT ")) + served(QStringLiteral("DELETE ")), QStringList());
    EXPECT_EQ(objectBytes(bucket, QStringLiteral("index.html")), QByteArray("<p>two</p>"));
}

} // namespace
