#pragma once

#include "support/local_s3_store.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// One local store for a whole suite (starting it costs a second); each test makes buckets of its own, and
// folders to publish, and reads the bucket back with Debian's aws command.
class S3BucketTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { store = new LocalS3Store; }
    static void TearDownTestSuite() {
        delete store;
        store = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(store->isRunning()) << store->error().toStdString();
        store->clearRequests();
    }

    // A bucket made through the aws command, named after the running test.
    [[nodiscard]] QString newBucket() const;
    // Writes, or removes, a file of the folder to publish.
    void write(const QString& relative, const QByteArray& content) const;
    void remove(const QString& relative) const;
    [[nodiscard]] QString folder() const { return m_site.path(); }

    // What the aws command reads back: an object's head as JSON, its bytes, and the keys of a bucket.
    [[nodiscard]] static QJsonObject headObject(const QString& bucket, const QString& key);
    [[nodiscard]] static QByteArray objectBytes(const QString& bucket, const QString& key);
    [[nodiscard]] static QStringList keys(const QString& bucket);
    // The requests the store served whose line starts with `start` ("PUT ", "DELETE /bucket/key?uploadId=").
    [[nodiscard]] static QStringList served(const QString& start);

    static inline LocalS3Store* store = nullptr;

private:
    QTemporaryDir m_site;
};
