/*
 * Computes an S3 Signature Version 4 for one request. `sign` builds the canonical request from the
 * method, path, sorted query, sorted header block and payload hash, then hashes it into the string
 * to sign. It derives the signing key by chaining HMAC-SHA256 over the date, region, service and
 * "aws4_request". It returns the signature together with the headers the request must carry. The
 * x-amz-* headers added here are themselves signed, so they must be sent unchanged.
 */
#include "net/signature_v4.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>

namespace SignatureV4 {

namespace {

constexpr auto algorithm = "AWS4-HMAC-SHA256";

// Qt's hash takes the message first and the key second, the reverse of this helper's order.
QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Compared as raw bytes: every byte of a non-ASCII UTF-8 character falls outside these ranges and
// is encoded.
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

QByteArray lowered(const QByteArray& name) {
    return name.toLower(); // header names are ASCII
}

// A header value as it is signed: no space at either end, and each run of spaces inside made one.
QByteArray canonicalValue(const QByteArray& value) {
    // `simplified` also treats tabs and line breaks as spaces: "a \t b " becomes "a b".
    return value.simplified();
}

QByteArray canonicalPath(const QUrl& url) {
    // The path is fully decoded and then re-encoded, so "a%20b" and "a b" both sign as "a%20b"; an
    // empty path signs as "/".
    const QByteArray path = uriEncode(url.path(QUrl::FullyDecoded).toUtf8(), Slash::kept);
    return path.isEmpty() ? QByteArrayLiteral("/") : path;
}

QByteArray canonicalQuery(const QUrl& url) {
    QList<std::pair<QByteArray, QByteArray>> parameters;
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    // Each key and value is decoded and re-encoded, so "a=x%2fy" and "a=x/y" both sign as
    // "a=x%2Fy". A parameter with no '=' signs with an empty value: "acl" becomes "acl=".
    for (const QByteArray& item : query.split('&')) {
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = equals < 0 ? item : item.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
        parameters.append({uriEncode(QByteArray::fromPercentEncoding(key), Slash::encoded),
                           uriEncode(QByteArray::fromPercentEncoding(value), Slash::encoded)});
    }
    // Pairs sort by encoded key, then by encoded value for a repeated key: "b=1&a=2&a=1" signs as
    // "a=1&a=2&b=1".
    std::sort(parameters.begin(), parameters.end());
    QByteArray canonical;
    for (const auto& [key, value] : parameters) {
        if (!canonical.isEmpty()) {
            canonical += '&';
        }
        canonical += key + '=' + value;
    }
    return canonical;
}

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.host().contains(QLatin1Char(':'))) {
        host = '[' + host + ']'; // an IPv6 address
    }
    const int port = url.port();
    const int usual = url.scheme() == QLatin1String("http") ? 80 : 443;
    if (port >= 0 && port != usual) {
        host += ':' + QByteArray::number(port);
    }
    return host;
}

} // namespace

// For example, "a b/ü" with Slash::kept becomes "a%20b/%C3%BC", and with Slash::encoded becomes
// "a%20b%2F%C3%BC".
QByteArray uriEncode(QByteArrayView bytes, Slash slash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        if (unreserved(c) || (c == '/' && slash == Slash::kept)) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

QByteArray payloadHash(QByteArrayView body) {
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

// The hash of zero bytes, for requests that carry no body.
QByteArray emptyPayloadHash() {
    return payloadHash({});
}

Signed sign(const Request& request, const Credentials& credentials, const Scope& scope, const QDateTime& at,
            PayloadHeader payloadHeader) {
    // Both date forms come from one UTC instant, so the scope's day and x-amz-date cannot disagree
    // across midnight.
    const QDateTime utc = at.toUTC();
    const QByteArray date = utc.toString(QStringLiteral("yyyyMMdd")).toLatin1();
    const QByteArray stamp = utc.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();

    Signed result;
    // These headers are added before the canonical headers are built, so they are part of what is
    // signed.
    result.headers.append({"x-amz-date", stamp});
    if (payloadHeader == PayloadHeader::sent) {
        result.headers.append({"x-amz-content-sha256", request.payloadHash});
    }
    if (!credentials.sessionToken.isEmpty()) {
        result.headers.append({"x-amz-security-token", credentials.sessionToken.toUtf8()});
    }

    // Every header signed, by lowercase name; values of one name joined with commas in the order given.
    QList<std::pair<QByteArray, QByteArray>> signedHeaders{{"host", hostHeader(request.url)}};
    for (const Header& header : request.headers) {
        signedHeaders.append({lowered(header.first), canonicalValue(header.second)});
    }
    for (const Header& header : result.headers) {
        signedHeaders.append({header.first, canonicalValue(header.second)});
    }
    // A stable sort keeps headers of one name in the order given, which is the order their values
    // are joined in.
    std::stable_sort(signedHeaders.begin(), signedHeaders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray canonicalHeaders;
    QByteArray names;
    for (qsizetype i = 0; i < signedHeaders.size(); ++i) {
        const QByteArray& name = signedHeaders[i].first;
        // For example, two "x-a" headers with values "1" and "2" give one line "x-a:1,2" and a
        // single "x-a" in SignedHeaders.
        if (i > 0 && signedHeaders[i - 1].first == name) {
            canonicalHeaders.chop(1); // the line end
            canonicalHeaders += ',' + signedHeaders[i].second + '\n';
            continue;
        }
        canonicalHeaders += name + ':' + signedHeaders[i].second + '\n';
        // Each lowercase name appears once, ';'-separated, in sorted order, e.g.
        // "host;x-amz-content-sha256;x-amz-date".
        names += (names.isEmpty() ? "" : ";") + name;
    }

    result.canonicalRequest = request.method + '\n' + canonicalPath(request.url) + '\n' +
                              canonicalQuery(request.url) + '\n' + canonicalHeaders + '\n' + names + '\n' +
                              request.payloadHash;
    const QByteArray credentialScope =
        date + '/' + scope.region.toUtf8() + '/' + scope.service.toUtf8() + "/aws4_request";
    result.stringToSign = QByteArray(algorithm) + '\n' + stamp + '\n' + credentialScope + '\n' +
                          payloadHash(result.canonicalRequest);

    // Each HMAC keys the next, so the final key holds for one day, region and service only.
    const QByteArray dayKey = hmac("AWS4" + credentials.secretAccessKey.toUtf8(), date);
    const QByteArray regionKey = hmac(dayKey, scope.region.toUtf8());
    const QByteArray serviceKey = hmac(regionKey, scope.service.toUtf8());
    const QByteArray signingKey = hmac(serviceKey, "aws4_request");
    result.signature = hmac(signingKey, result.stringToSign).toHex();

    // Authorization is appended after signing, so it is not among the signed headers.
    result.headers.append({"Authorization", QByteArray(algorithm) +
                                                " Credential=" + credentials.accessKeyId.toUtf8() + '/' +
                                                credentialScope + ", SignedHeaders=" + names +
                                                ", Signature=" + result.signature});
    return result;
}

} // namespace SignatureV4
