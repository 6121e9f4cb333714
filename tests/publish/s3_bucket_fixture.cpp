#include "s3_bucket_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

QString S3BucketTest::newBucket() const {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    static int made = 0;
    const QString name =
        QStringLiteral("t%1-%2").arg(++made).arg(QString::fromUtf8(info->name()).toLower().left(40));
    EXPECT_TRUE(store->createBucket(name)) << name.toStdString();
    store->clearRequests();
    return name;
}

void S3BucketTest::write(const QString& relative, const QByteArray& content) const {
    const QString path = m_site.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void S3BucketTest::remove(const QString& relative) const {
    ASSERT_TRUE(QFile::remove(m_site.filePath(relative)));
}

QJsonObject S3BucketTest::headObject(const QString& bucket, const QString& key) {
    const LocalS3Store::Run run =
        store->aws({QStringLiteral("s3api"), QStringLiteral("head-object"), QStringLiteral("--bucket"),
                    bucket, QStringLiteral("--key"), key});
    EXPECT_EQ(run.exitCode, 0) << key.toStdString() << ": " << run.err.toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

QByteArray S3BucketTest::objectBytes(const QString& bucket, const QString& key) {
    const LocalS3Store::Run run =
        store->aws({QStringLiteral("s3"), QStringLiteral("cp"), QStringLiteral("s3://%1/%2").arg(bucket, key),
                    QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << key.toStdString() << ": " << run.err.toStdString();
    return run.out;
}

QStringList S3BucketTest::keys(const QString& bucket) {
    const LocalS3Store::Run run = store->aws(
        {QStringLiteral("s3api"), QStringLiteral("list-objects-v2"), QStringLiteral("--bucket"), bucket});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList names;
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(run.out).object().value(QStringLiteral("Contents")).toArray()) {
        names.append(entry.toObject().value(QStringLiteral("Key")).toString());
    }
    names.sort();
    return names;
}

QStringList S3BucketTest::served(const QString& start) {
    QStringList lines;
    for (const QString& line : store->requests()) {
        if (line.startsWith(start)) {
            lines.append(line);
        }
    }
    return lines;
}
