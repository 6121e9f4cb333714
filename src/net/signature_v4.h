#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

// Request signing for object stores that speak the S3 API (Signature Version 4, "AWS4-HMAC-SHA256"): the
// canonical request, the string to sign, the signing key derived for the day, region and service, and the
// headers a signed request carries. Pure functions: the caller sends the request exactly as it was signed.
namespace SignatureV4 {

using Header = std::pair<QByteArray, QByteArray>;

struct Credentials {
    QString accessKeyId;
    QString secretAccessKey;
    QString sessionToken; // of temporary credentials; empty when there is none
};

// Where the signature holds: a region ("us-east-1", or what an S3-compatible store asks for) and a service.
struct Scope {
    QString region;
    QString service = QStringLiteral("s3");
};

// What is signed of a request. The path is encoded once, segment by segment, and not normalised, as object
// stores expect (a key may hold "//" or "./"); query parameters are signed sorted, whatever their order.
struct Request {
    QByteArray method;
    QUrl url;
    QList<Header> headers;  // to sign besides Host and the x-amz-* headers that sign() adds
    QByteArray payloadHash; // lowercase hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// Whether the payload hash travels as the x-amz-content-sha256 header, which S3 requires on every request.
enum class PayloadHeader { sent, omitted };

struct Signed {
    // To add to the request as they stand: x-amz-date, x-amz-content-sha256 (when sent),
    // x-amz-security-token (with temporary credentials) and Authorization.
    QList<Header> headers;
    QByteArray canonicalRequest;
    QByteArray stringToSign;
    QByteArray signature; // lowercase hex
};

[[nodiscard]] Signed sign(const Request& request, const Credentials& credentials, const Scope& scope,
                          const QDateTime& at, PayloadHeader payloadHeader = PayloadHeader::sent);

// Lowercase hex SHA-256 of a body; of no body at all for emptyPayloadHash().
[[nodiscard]] QByteArray payloadHash(QByteArrayView body);
[[nodiscard]] QByteArray emptyPayloadHash();

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), with uppercase hex; '/' is kept
// in a path and encoded in a query.
enum class Slash { kept, encoded };
[[nodiscard]] QByteArray uriEncode(QByteArrayView bytes, Slash slash);

} // namespace SignatureV4
