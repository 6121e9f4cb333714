#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An S3-compatible store on 127.0.0.1 for the tests: s3rver (installed by scripts/setup under
// .cache/s3rver) behind the front in s3_front.js, which checks signatures, payload hashes, the clock and
// Content-Length as Amazon S3 does and records every request it passed on. Debian's aws command reads the
// store back. The store holds one account: accessKeyId() with secretAccessKey().
class LocalS3Store {
public:
    LocalS3Store();
    ~LocalS3Store();
    LocalS3Store(const LocalS3Store&) = delete;
    LocalS3Store& operator=(const LocalS3Store&) = delete;

    // Whether the store runs; why not when it does not.
    [[nodiscard]] bool isRunning() const { return m_port != 0; }
    [[nodiscard]] const QString& error() const { return m_error; }

    [[nodiscard]] static QString accessKeyId() { return QStringLiteral("S3RVER"); }
    [[nodiscard]] static QString secretAccessKey() { return QStringLiteral("local-test-secret"); }
    [[nodiscard]] static QString region() { return QStringLiteral("us-east-1"); }

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] QString endpoint() const;
    // A site's service text for a bucket of this store:
    // "s3://<bucket>[/<prefix>]?endpoint=http://127.0.0.1:N".
    [[nodiscard]] QString service(const QString& bucket, const QString& prefix = {}) const;

    // The requests the store served, in the order their answers ended: "<METHOD> <path?query> <status>";
    // and those the front refused: "refused <METHOD> <path?query> <code>".
    [[nodiscard]] QStringList requests() const;
    void clearRequests() const;

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs Debian's aws command against the store with `args` (after --endpoint-url), with the store's keys
    // unless `secret` replaces the secret key. Nothing of the user's AWS configuration is read.
    [[nodiscard]] Run aws(const QStringList& args, const QString& secret = secretAccessKey()) const;
    // Creates a bucket through the aws command; whether it succeeded.
    [[nodiscard]] bool createBucket(const QString& name) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_error;
};
