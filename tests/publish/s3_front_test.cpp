// The front that checks requests as Amazon S3 does must itself be right, or the launch tests prove nothing:
// Debian's aws command, a client nobody here wrote, gets through it, and what S3 refuses it refuses.

#include "publish/s3_client.h"
#include "s3_bucket_fixture.h"
#include "support/seeded_bytes.h"

#include <QFile>
#include <qcoro/qcorotask.h>

namespace {

using S3Front = S3BucketTest;

// The code of the store's refusal of a PUT of `body` signed as `signedBody`; empty when it took it. (What a
// task throws never reaches QCoro::waitFor's caller: it is caught here.)
QCoro::Task<QString> refusalOfPut(S3Client* client, QByteArray body, QByteArray signedBody) {
    try {
        auto putting = client->putObject(QStringLiteral("page.html"), body,
                                         SignatureV4::payloadHash(signedBody), {}, {});
        co_await std::move(putting);
    } catch (const BucketError& error) {
        co_return error.code();
    } catch (...) {
        co_return currentErrorDisplayText();
    }
    co_return QString();
}

TEST_F(S3Front, LetsTheAwsCommandThroughWithTheRightKeysOnly) {
    const QString bucket = newBucket();
    QTemporaryDir files;
    const QString local = files.filePath(QStringLiteral("page one.html"));
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>one</p>");
    file.close();
    const QString object = QStringLiteral("s3://%1/a dir/page one.html").arg(bucket);
    // Past the aws command's own threshold of 8 MiB: a multipart upload, its parts signed with their query.
    const QByteArray large = seededBytes(9 * 1024 * 1024, 4);
    const QString largeLocal = files.filePath(QStringLiteral("large+file.bin"));
    QFile largeFile(largeLocal);
    ASSERT_TRUE(largeFile.open(QIODevice::WriteOnly));
    largeFile.write(large);
    largeFile.close();

    const LocalS3Store::Run copied = store->aws({QStringLiteral("s3"), QStringLiteral("cp"), local, object});
    ASSERT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    const LocalS3Store::Run copiedLarge = store->aws({QStringLiteral("s3"), QStringLiteral("cp"), largeLocal,
                                                      QStringLiteral("s3://%1/large+file.bin").arg(bucket)});
    ASSERT_EQ(copiedLarge.exitCode, 0) << copiedLarge.err.toStdString();
    EXPECT_EQ(served(QStringLiteral("PUT /%1/large%2Bfile.bin?uploadId=").arg(bucket)).size(), 2);
    EXPECT_TRUE(objectBytes(bucket, QStringLiteral("large+file.bin")) == large);
    const LocalS3Store::Run listed =
        store->aws({QStringLiteral("s3"), QStringLiteral("ls"), QStringLiteral("s3://%1/").arg(bucket),
                    QStringLiteral("--recursive")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(listed.out.contains("a dir/page one.html"));
    EXPECT_EQ(objectBytes(bucket, QStringLiteral("a dir/page one.html")), QByteArray("<p>one</p>"));

    const LocalS3Store::Run refused =
        store->aws({QStringLiteral("s3"), QStringLiteral("ls"), QStringLiteral("s3://%1/").arg(bucket)},
                   QStringLiteral("wrong-secret"));
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("SignatureDoesNotMatch")) << refused.err.toStdString();
    EXPECT_EQ(served(QStringLiteral("refused GET /%1").arg(bucket)).size(), 1);
}

TEST_F(S3Front, RefusesABodyThatIsNotTheOneSigned) {
    const QString bucket = newBucket();
    PublishTarget target = PublishTarget::parse(store->service(bucket));
    S3Keys keys{{LocalS3Store::accessKeyId(), LocalS3Store::secretAccessKey(), {}},
                QStringLiteral("the test")};
    S3Client client(target, keys, []() { return false; }, {});

    EXPECT_EQ(QCoro::waitFor(refusalOfPut(&client, "what is sent", "what was signed")),
              QStringLiteral("XAmzContentSHA256Mismatch"));
    EXPECT_EQ(served(QStringLiteral("PUT ")), QStringList());

    EXPECT_EQ(QCoro::waitFor(refusalOfPut(&client, "what is sent", "what is sent")), QString());
    EXPECT_EQ(objectBytes(bucket, QStringLiteral("page.html")), QByteArray("what is sent"));
}

} // namespace
