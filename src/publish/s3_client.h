#pragma once

#include "net/http_post.h"
#include "publish/publish_target.h"
#include "publish/s3_credentials.h"
#include "utils/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// What a bucket refused, with the store's error code ("NoSuchBucket", "SignatureDoesNotMatch") and the HTTP
// status; the message says it in words a person can act on, never with a key in it.
class BucketError : public Exception {
public:
    BucketError(QString message, QString code, int status)
        : Exception(std::move(message))
        , m_code(std::move(code))
        , m_status(status) {}
    [[nodiscard]] const QString& code() const { return m_code; }
    [[nodiscard]] int status() const { return m_status; }

private:
    QString m_code;
    int m_status;
};

// The requests of the S3 API that a launch makes, on the application's HTTP client (its proxies, its trusted
// certificates, its kept connections): each signed with Signature Version 4, with x-amz-content-sha256 and
// a Content-Length, under a time limit, and stopped within 100 ms once `isCancelled` says so. Object paths
// are relative to the target's prefix.
//
// Failures throw: BucketError for what the store refused, TimeoutException when a limit ran out, Exception
// for the rest ("Cancelled" for a cancel, the network's error when no answer came).
class S3Client {
public:
    struct Limits {
        // No byte moved for this long: the request fails.
        std::chrono::milliseconds idle{30000};
        // Once a request is sent, its answer must be whole within this long (S3 answers a completed
        // multipart upload only once it has put the parts together).
        std::chrono::milliseconds answer{120000};
        // The largest answer read (the manifest of a site of many files).
        qint64 answerBytes = qint64(64) * 1024 * 1024;
    };
    using Progress = std::function<void(qint64 done, qint64 total)>;

    S3Client(PublishTarget target, S3Keys keys, std::function<bool()> isCancelled, Limits limits);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // The time requests are signed at; the system clock unless set.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    [[nodiscard]] const PublishTarget& target() const { return m_target; }

    // That the bucket is there and the keys may use it (HEAD): NoSuchBucket for a missing one. A store that
    // answers a HEAD with a bare 403 (no body says why) gives no error here: the next request says why.
    QCoro::Task<bool> headBucket();
    // The object's content; none when there is no such object.
    QCoro::Task<std::optional<QByteArray>> getObject(QString path);
    // Writes an object of `body` (whose SHA-256 in lower-case hex is `payloadHash`) with `headers` besides
    // those of the signature (Content-Type, Cache-Control).
    QCoro::Task<> putObject(QString path, QByteArray body, QByteArray payloadHash, HttpPost::Headers headers,
                            Progress progress);
    // A multipart upload of an object: begun (its upload id), part by part (each part's ETag), completed
    // with the ETags in part order, or aborted, which frees the parts already sent.
    QCoro::Task<QString> createMultipartUpload(QString path, HttpPost::Headers headers);
    QCoro::Task<QByteArray> uploadPart(QString path, QString uploadId, int partNumber, QByteArray body,
                                       QByteArray payloadHash, Progress progress);
    QCoro::Task<> completeMultipartUpload(QString path, QString uploadId, QList<QByteArray> etags);
    // Not stopped by a cancel: it is what a cancelled upload runs to leave nothing behind.
    QCoro::Task<> abortMultipartUpload(QString path, QString uploadId);
    QCoro::Task<> deleteObject(QString path);

private:
    struct Call {
        QByteArray method;
        QString path;  // empty: the bucket
        QString query; // percent-encoded
        HttpPost::Headers headers;
        QByteArray body;
        QByteArray payloadHash;
        Progress progress;
        QString action; // "upload index.html": what a refusal names
        bool cancellable = true;
    };

    QCoro::Task<HttpPost::Response> send(Call call);
    [[nodiscard]] BucketError refusal(const Call& call, const HttpPost::Response& response) const;

    PublishTarget m_target;
    S3Keys m_keys;
    std::function<bool()> m_isCancelled;
    Limits m_limits;
    std::function<QDateTime()> m_clock;
    // The parent of the requests' sockets and kept connections; shared with requests still running when
    // the client goes, so that an abort started by a cancel can finish.
    std::shared_ptr<QObject> m_connections;
};
