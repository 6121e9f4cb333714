/*
 * Runs the S3 operations a launch needs: each method builds a Call (method, path, query, headers,
 * body, payload hash, progress callback and the words a refusal uses for the action) and hands it
 * to send. send signs the Call with Signature V4 at m_clock's time and sends it through HttpPost
 * under m_limits. It throws on a cancel, a timeout, an oversized answer, a missing answer or any
 * status outside 200–299, and refusal turns a store's refusal into a BucketError whose text names
 * the key source, the bucket or the action. The methods then take what they need from the answer:
 * its body, an UploadId, an ETag, or an Error element that came with status 200. A multipart
 * upload runs createMultipartUpload for an id, then uploadPart for each part, then either
 * completeMultipartUpload with the ETags in part order or abortMultipartUpload.
 */
#include "publish/s3_client.h"

#include "net/network_utils.h"
#include "net/signature_v4.h"
#include "utils/logging.h"

#include <QXmlStreamReader>

namespace {

// What a refusal's body says: the store's code and its own message.
struct Refusal {
    QString code;
    QString message;
    QString region; // of a bucket in another region, where the store names it
};

// Reads only the first top-level element. When that element is not Error, every field stays empty,
// and an empty or non-XML body also gives an empty Refusal. For example,
// "<Error><Code>NoSuchKey</Code><Message>…</Message></Error>" gives code NoSuchKey and that
// message, with no region.
Refusal readRefusal(const QByteArray& body) {
    Refusal refusal;
    QXmlStreamReader xml(body);
    // This loop runs at most once: it stops at a root that is not Error, or after Error's children
    // have been read.
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("Error")) {
            break;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("Code")) {
                refusal.code = xml.readElementText();
            } else if (xml.name() == QLatin1String("Message")) {
                refusal.message = xml.readElementText();
            } else if (xml.name() == QLatin1String("Region")) {
                refusal.region = xml.readElementText();
            } else {
                // Skipping the whole subtree of an unknown child keeps its nested elements from
                // being taken for Error's own Code, Message or Region.
                xml.skipCurrentElement();
            }
        }
        break;
    }
    return refusal;
}

// The first element's name of an XML answer: "Error" for a refusal that came with status 200 (a multipart
// upload's completion may fail after its answer began).
QString rootElement(const QByteArray& body) {
    QXmlStreamReader xml(body);
    // Empty for an empty or unreadable body, so only a well-formed answer whose root is Error
    // counts as a refusal.
    return xml.readNextStartElement() ? xml.name().toString() : QString();
}

// Returns the text of the first element with that name at any depth, or empty when there is none.
// The scan also ends at the first XML error, because atEnd turns true once reading has been
// aborted.
QString elementText(const QByteArray& body, QLatin1String name) {
    QXmlStreamReader xml(body);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == name) {
            return xml.readElementText();
        }
    }
    return {};
}

// Header names are compared case-insensitively, so "etag" in an answer matches "ETag". The first
// match wins, and an absent header gives an empty value.
QByteArray headerValue(const HttpPost::Headers& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Text from the store goes into a step's message: one line, and not endless.
QString shortened(QString text) {
    // simplified() joins a multi-line message into one line with single spaces. A 250-character
    // message keeps its first 200 characters, followed by "…".
    text = text.simplified();
    constexpr qsizetype most = 200;
    return text.size() > most ? text.left(most) + QStringLiteral("…") : text;
}

// Percent-encodes a query value as UTF-8, with "/" encoded as well, so an upload id is taken as
// one value.
QByteArray encodedValue(const QString& value) {
    return SignatureV4::uriEncode(value.toUtf8(), SignatureV4::Slash::encoded);
}

} // namespace

// The clock defaults to the current UTC time. m_connections is created once and shared by every
// request this client sends.
S3Client::S3Client(PublishTarget target, S3Keys keys, std::function<bool()> isCancelled, Limits limits)
    : m_target(std::move(target))
    , m_keys(std::move(keys))
    , m_isCancelled(std::move(isCancelled))
    , m_limits(limits)
    , m_clock([]() { return QDateTime::currentDateTimeUtc(); })
    , m_connections(std::make_shared<QObject>()) {}

S3Client::~S3Client() = default;

// A missing status counts as 0. The error code comes from the XML body first; only when the body
// gives none is it inferred from the status.
BucketError S3Client::refusal(const Call& call, const HttpPost::Response& response) const {
    const int status = response.status.value_or(0);
    Refusal said = readRefusal(response.body);
    if (said.code.isEmpty()) {
        // A HEAD's answer has no body: its status is all there is.
        said.code = status == 404 && call.path.isEmpty() ? QStringLiteral("NoSuchBucket")
                    : status == 301                      ? QStringLiteral("PermanentRedirect")
                    : status == 403                      ? QStringLiteral("AccessDenied")
                                                         : QString();
    }
    // For example, a HEAD that gets a bodiless 301 with x-amz-bucket-region: eu-west-1 becomes
    // PermanentRedirect with region eu-west-1. The text then says the bucket is in eu-west-1
    // rather than the target's region, and that ?region=eu-west-1 should be added to the address.
    if (said.region.isEmpty()) {
        said.region = QString::fromUtf8(headerValue(response.headers, "x-amz-bucket-region"));
    }
    const QString bucket = m_target.bucket;
    const QString code = said.code;
    QString text;
    if (code == QLatin1String("SignatureDoesNotMatch")) {
        text = QStringLiteral("The store refused the signature: the secret access key from %1 is not the one "
                              "that goes with its access key")
                   .arg(m_keys.source);
    } else if (code == QLatin1String("InvalidAccessKeyId")) {
        text = QStringLiteral("The store does not know the access key from %1").arg(m_keys.source);
    } else if (code == QLatin1String("NoSuchBucket")) {
        text = QStringLiteral("Bucket \"%1\" does not exist at %2: create it, or correct the name")
                   .arg(bucket, m_target.endpoint.toDisplayString());
    } else if (code == QLatin1String("AccessDenied") || code == QLatin1String("AllAccessDisabled")) {
        text = QStringLiteral("Access denied: the keys from %1 may not %2 in bucket \"%3\"")
                   .arg(m_keys.source, call.action, bucket);
    } else if (code == QLatin1String("RequestTimeTooSkewed")) {
        text = QStringLiteral("This computer's clock is more than 15 minutes away from the store's: set the "
                              "clock right, then launch again");
    } else if (code == QLatin1String("PermanentRedirect") ||
               (code == QLatin1String("AuthorizationHeaderMalformed") && !said.region.isEmpty())) {
        text =
            said.region.isEmpty()
                ? QStringLiteral("Bucket \"%1\" is in another region than %2: add ?region=… to the address")
                      .arg(bucket, m_target.region)
                : QStringLiteral("Bucket \"%1\" is in region %2, not %3: add ?region=%2 to the address")
                      .arg(bucket, said.region, m_target.region);
    } else if (code == QLatin1String("XAmzContentSHA256Mismatch") || code == QLatin1String("BadDigest")) {
        text = QStringLiteral("The store received other bytes than were sent for %1: a file changed while "
                              "it was uploaded, or something on the way altered it")
                   .arg(call.path);
    } else {
        // The generic text. For example, status 500 with code InternalError and some message gives
        // "The store refused to write a.html (HTTP 500 InternalError): " followed by the shortened
        // message.
        text = QStringLiteral("The store refused to %1 (HTTP %2").arg(call.action).arg(status);
        if (!code.isEmpty()) {
            text += QStringLiteral(" ") + code;
        }
        text += QStringLiteral(")");
        if (!said.message.isEmpty()) {
            text += QStringLiteral(": ") + shortened(said.message);
        }
    }
    // The specific texts do not contain their code (the NoSuchBucket text, for example), so the
    // code is appended in parentheses and the message still names it.
    if (!code.isEmpty() && !text.contains(code)) {
        text += QStringLiteral(" (%1)").arg(code);
    }
    return {text, code, status};
}

QCoro::Task<HttpPost::Response> S3Client::send(Call call) {
    QUrl url;
    // A call on the bucket clears the prefix, so a HEAD goes to the bucket's root and not to the
    // prefix under it.
    if (call.path.isEmpty()) {
        // The bucket itself, whatever the prefix.
        PublishTarget bucket = m_target;
        bucket.prefix.clear();
        url = bucket.objectUrl(QString());
    } else {
        url = m_target.objectUrl(call.path);
    }
    if (!call.query.isEmpty()) {
        // The query arrives already percent-encoded (upload ids pass through encodedValue), so it
        // is set as it stands.
        url.setQuery(call.query, QUrl::StrictMode);
    }
    SignatureV4::Request request;
    request.method = call.method;
    request.url = url;
    request.headers = call.headers;
    // When the caller gives no hash, it is computed from the body. This covers the empty bodies of
    // HEAD, GET and DELETE and the completion XML.
    request.payloadHash = call.payloadHash.isEmpty() ? SignatureV4::payloadHash(call.body) : call.payloadHash;
    const SignatureV4::Signed signature =
        SignatureV4::sign(request, m_keys.credentials, SignatureV4::Scope{m_target.region}, m_clock());
    // The call's own headers were given to the signer and are sent with the signature's headers
    // appended after them.
    HttpPost::Headers headers = call.headers;
    headers.append(signature.headers);

    NetworkUtils::ReadOptions options;
    options.idleLimit = m_limits.idle;
    options.answerLimit = m_limits.answer;
    options.maxBodyBytes = m_limits.answerBytes;
    options.readsRefusals = true;
    // Only cancellable calls watch the cancel flag, so an abort set non-cancellable keeps running
    // after a cancel.
    if (call.cancellable) {
        options.isCancelled = m_isCancelled;
    }
    if (call.progress) {
        options.onUploadProgress = call.progress;
    }
    // The owner outlives the request even when the client goes first.
    const std::shared_ptr<QObject> connections = m_connections;
    auto sending = HttpPost::request(call.method, url, headers, call.body, options, connections.get());
    HttpPost::Response response = co_await std::move(sending);
    // Only a finished wait goes on; each other outcome becomes an exception here, before any
    // status is looked at.
    switch (response.outcome) {
    case NetworkUtils::WaitOutcome::cancelled:
        throw Exception(QStringLiteral("Cancelled"));
    case NetworkUtils::WaitOutcome::timedOut:
        throw TimeoutException(QStringLiteral("Request timed out after ") +
                               NetworkUtils::secondsText(response.limit) + QStringLiteral(" seconds"));
    case NetworkUtils::WaitOutcome::tooLarge:
        throw Exception(NetworkUtils::answerTooLargeMessage(m_limits.answerBytes));
    case NetworkUtils::WaitOutcome::finished:
        break;
    }
    // Having no status means no HTTP answer arrived. When a cancel is the likely cause, the caller
    // is told "Cancelled" rather than the network's error.
    if (!response.status) {
        if (call.cancellable && m_isCancelled && m_isCancelled()) {
            throw Exception(QStringLiteral("Cancelled"));
        }
        // Only the scheme and host are shown; the path and query are removed.
        throw Exception(QStringLiteral("No answer from %1: %2")
                            .arg(url.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery), response.error));
    }
    const int status = *response.status;
    // Every status outside 200–299 is a refusal, including 3xx: a 301 becomes PermanentRedirect.
    if (status < 200 || status > 299) {
        const BucketError error = refusal(call, response);
        // A first launch finds no manifest: nothing worth a line.
        if (error.code() != QLatin1String("NoSuchKey")) {
            qCInfo(lcNetwork).noquote() << call.method << url.toDisplayString(QUrl::RemoveQuery)
                                        << "refused:" << status << error.code();
        }
        // This BucketError is what getObject checks for NoSuchKey and headBucket checks for status
        // 403.
        throw error;
    }
    co_return response;
}

// Returns true when the HEAD succeeds and false on status 403. Any other failure propagates, for
// example NoSuchBucket from a bodiless 404.
QCoro::Task<bool> S3Client::headBucket() {
    // Fields in order: method, path, query, headers, body, payload hash, progress, action. The
    // empty path addresses the bucket.
    Call call{"HEAD", QString(), QString(), {}, {}, {}, {}, QStringLiteral("use the bucket")};
    try {
        auto sending = send(std::move(call));
        co_await std::move(sending);
    } catch (const BucketError& error) {
        // A bare 403 may be a policy that allows objects but not the bucket's own requests, or a wrong key:
        // the next request's answer says which.
        if (error.status() == 403) {
            co_return false;
        }
        throw;
    }
    co_return true;
}

// Gives the body on success and nullopt only for the code NoSuchKey; send also does not log that
// code. Every other failure propagates.
QCoro::Task<std::optional<QByteArray>> S3Client::getObject(QString path) {
    Call call{"GET", path, QString(), {}, {}, {}, {}, QStringLiteral("read %1").arg(path)};
    try {
        auto sending = send(std::move(call));
        HttpPost::Response response = co_await std::move(sending);
        co_return std::move(response.body);
    } catch (const BucketError& error) {
        if (error.code() != QLatin1String("NoSuchKey")) {
            throw;
        }
    }
    co_return std::nullopt;
}

// An empty payloadHash makes send compute the hash from the body.
QCoro::Task<> S3Client::putObject(QString path, QByteArray body, QByteArray payloadHash,
                                  HttpPost::Headers headers, Progress progress) {
    Call call{"PUT",
              path,
              QString(),
              std::move(headers),
              std::move(body),
              std::move(payloadHash),
              std::move(progress),
              QStringLiteral("write %1").arg(path)};
    auto sending = send(std::move(call));
    co_await std::move(sending);
}

// The "uploads=" query with an empty body begins a multipart upload. The id is read from the first
// UploadId element anywhere in the answer.
QCoro::Task<QString> S3Client::createMultipartUpload(QString path, HttpPost::Headers headers) {
    Call call{"POST",
              path,
              QStringLiteral("uploads="),
              std::move(headers),
              {},
              {},
              {},
              QStringLiteral("begin the upload of %1").arg(path)};
    auto sending = send(std::move(call));
    const HttpPost::Response response = co_await std::move(sending);
    const QString uploadId = elementText(response.body, QLatin1String("UploadId"));
    if (uploadId.isEmpty()) {
        // A missing id is a plain Exception and not a BucketError, because the store did not
        // refuse anything.
        throw Exception(QStringLiteral("The store began the upload of %1 without an upload id").arg(path));
    }
    co_return uploadId;
}

QCoro::Task<QByteArray> S3Client::uploadPart(QString path, QString uploadId, int partNumber, QByteArray body,
                                             QByteArray payloadHash, Progress progress) {
    // For example, part 3 of upload id "a/b" gives "partNumber=3&uploadId=a%2Fb".
    const QString query = QStringLiteral("partNumber=%1&uploadId=%2")
                              .arg(partNumber)
                              .arg(QString::fromLatin1(encodedValue(uploadId)));
    Call call{"PUT",
              path,
              query,
              {},
              std::move(body),
              std::move(payloadHash),
              std::move(progress),
              QStringLiteral("upload part %1 of %2").arg(partNumber).arg(path)};
    auto sending = send(std::move(call));
    const HttpPost::Response response = co_await std::move(sending);
    // The ETag header's value is returned as it came, and completeMultipartUpload later sends it
    // back escaped inside XML.
    const QByteArray etag = headerValue(response.headers, "ETag");
    if (etag.isEmpty()) {
        throw Exception(
            QStringLiteral("The store took part %1 of %2 without an ETag").arg(partNumber).arg(path));
    }
    co_return etag;
}

// Part numbers come from each ETag's position in the list, counted from 1, so etags[0] must belong
// to part 1. For example, two ETags give two Part elements numbered 1 and 2.
QCoro::Task<> S3Client::completeMultipartUpload(QString path, QString uploadId, QList<QByteArray> etags) {
    QByteArray xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (qsizetype i = 0; i < etags.size(); ++i) {
        xml += "<Part><PartNumber>" + QByteArray::number(i + 1) + "</PartNumber><ETag>" +
               QString::fromLatin1(etags[i]).toHtmlEscaped().toUtf8() + "</ETag></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    Call call{"POST",
              path,
              QStringLiteral("uploadId=") + QString::fromLatin1(encodedValue(uploadId)),
              {{"Content-Type", "application/xml"}},
              std::move(xml),
              {},
              {},
              QStringLiteral("complete the upload of %1").arg(path)};
    // A copy is kept because call is moved into send, and refusal needs its action and path when
    // the answer below is an Error.
    const Call named = call;
    auto sending = send(std::move(call));
    const HttpPost::Response response = co_await std::move(sending);
    // The store can answer this request with status 200 and an Error body; that is treated as a
    // refusal just like a non-2xx status.
    if (rootElement(response.body) == QLatin1String("Error")) {
        throw refusal(named, response);
    }
}

QCoro::Task<> S3Client::abortMultipartUpload(QString path, QString uploadId) {
    Call call{"DELETE",
              path,
              QStringLiteral("uploadId=") + QString::fromLatin1(encodedValue(uploadId)),
              {},
              {},
              {},
              {},
              QStringLiteral("abort the upload of %1").arg(path)};
    // A cancel does not stop this DELETE, so the parts already sent are freed even after a cancel.
    call.cancellable = false;
    auto sending = send(std::move(call));
    co_await std::move(sending);
}

QCoro::Task<> S3Client::deleteObject(QString path) {
    Call call{"DELETE", path, QString(), {}, {}, {}, {}, QStringLiteral("delete %1").arg(path)};
    auto sending = send(std::move(call));
    co_await std::move(sending);
}
