#include "net/signature_v4.h"

#include <gtest/gtest.h>

namespace {

using SignatureV4::Header;
using SignatureV4::PayloadHeader;

QDateTime utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

const QByteArray authorizationOf(const SignatureV4::Signed& result) {
    for (const Header& header : result.headers) {
        if (header.first == "Authorization") {
            return header.second;
        }
    }
    return {};
}

// The published test vectors: the general suite (a service named "service", no payload header) and the
// S3 API reference's GET Object example (payload header sent, a Range header signed).
TEST(SignatureV4, ThePublishedVectorsAreSignedAsPublished) {
    const SignatureV4::Credentials suite{
        QStringLiteral("AKIDEXAMPLE"), QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), {}};
    const SignatureV4::Scope suiteScope{QStringLiteral("us-east-1"), QStringLiteral("service")};
    const SignatureV4::Credentials s3{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                      QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                                      {}};
    const SignatureV4::Scope s3Scope{QStringLiteral("us-east-1"), QStringLiteral("s3")};
    struct Case {
        const char* name;
        QByteArray method;
        const char* url;
        QList<Header> headers;
        const SignatureV4::Credentials& credentials;
        const SignatureV4::Scope& scope;
        const char* at;
        PayloadHeader payloadHeader;
        QByteArray signedHeaders;
        QByteArray signature;
    };
    const QList<Case> cases = {
        {"get-vanilla",
         "GET",
         "https://example.amazonaws.com/",
         {},
         suite,
         suiteScope,
         "2015-08-30T12:36:00Z",
         PayloadHeader::omitted,
         "host;x-amz-date",
         "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        {"post-vanilla",
         "POST",
         "https://example.amazonaws.com/",
         {},
         suite,
         suiteScope,
         "2015-08-30T12:36:00Z",
         PayloadHeader::omitted,
         "host;x-amz-date",
         "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        {"get-vanilla-query-order-key-case",
         "GET",
         "https://example.amazonaws.com/?Param2=value2&Param1=value1",
         {},
         suite,
         suiteScope,
         "2015-08-30T12:36:00Z",
         PayloadHeader::omitted,
         "host;x-amz-date",
         "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        {"get-vanilla-empty-query-key",
         "GET",
         "https://example.amazonaws.com/?Param1=value1",
         {},
         suite,
         suiteScope,
         "2015-08-30T12:36:00Z",
         PayloadHeader::omitted,
         "host;x-amz-date",
         "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb"},
        {"post-header-value-case",
         "POST",
         "https://example.amazonaws.com/",
         {{"My-Header1", "VALUE1"}},
         suite,
         suiteScope,
         "2015-08-30T12:36:00Z",
         PayloadHeader::omitted,
         "host;my-header1;x-amz-date",
         "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d"},
        {"S3 GET Object",
         "GET",
         "https://examplebucket.s3.amazonaws.com/test.txt",
         {{"Range", "bytes=0-9"}},
         s3,
         s3Scope,
         "2013-05-24T00:00:00Z",
         PayloadHeader::sent,
         "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignatureV4::Request request{c.method, QUrl(QString::fromLatin1(c.url)), c.headers,
                                           SignatureV4::emptyPayloadHash()};
        const SignatureV4::Signed result =
            SignatureV4::sign(request, c.credentials, c.scope, utc(c.at), c.payloadHeader);
        EXPECT_EQ(result.signature, c.signature);
        const QByteArray scope = QByteArray(c.at).left(10).replace("-", "") + '/' +
                                 c.scope.region.toLatin1() + '/' + c.scope.service.toLatin1() +
                                 "/aws4_request";
        EXPECT_EQ(authorizationOf(result),
                  "AWS4-HMAC-SHA256 Credential=" + c.credentials.accessKeyId.toLatin1() + '/' + scope +
                      ", SignedHeaders=" + c.signedHeaders + ", Signature=" + c.signature);
    }
}

TEST(SignatureV4, TheS3ExamplesCanonicalRequestAndStringToSignAreThePublishedOnes) {
    const SignatureV4::Request request{
        "GET",
        QUrl(QStringLiteral("https://examplebucket.s3.amazonaws.com/test.txt")),
        {{"Range", "bytes=0-9"}},
        SignatureV4::emptyPayloadHash()};
    const SignatureV4::Signed result =
        SignatureV4::sign(request,
                          {QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                           QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                           {}},
                          {QStringLiteral("us-east-1"), QStringLiteral("s3")}, utc("2013-05-24T00:00:00Z"));
    const QByteArray empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    EXPECT_EQ(result.canonicalRequest,
              "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
              "x-amz-content-sha256:" +
                  empty +
                  "\nx-amz-date:20130524T000000Z\n\n"
                  "host;range;x-amz-content-sha256;x-amz-date\n" +
                  empty);
    EXPECT_EQ(result.stringToSign, "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                                   "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
    // What the request carries besides Authorization, by the names S3 reads.
    ASSERT_GE(result.headers.size(), 3);
    EXPECT_EQ(result.headers[0], Header("x-amz-date", "20130524T000000Z"));
    EXPECT_EQ(result.headers[1], Header("x-amz-content-sha256", empty));
}

// Keys of objects hold what file names hold: spaces, non-ASCII letters, "+", "~", doubled slashes. The
// canonical path encodes each byte once and keeps the slashes; the query is sorted and encodes them too.
TEST(SignatureV4, PathsAndQueriesAreEncodedOnceAndSorted) {
    struct Case {
        const char* url;
        QByteArray path;
        QByteArray query;
    };
    const QList<Case> cases = {
        {"https://h/", "/", ""},
        {"https://h", "/", ""},
        {"https://h/a b/caf%C3%A9+x~y.html", "/a%20b/caf%C3%A9%2Bx~y.html", ""},
        {"https://h/docs//./index.html", "/docs//./index.html", ""},
        {"https://h/?prefix=a%20b/c&max-keys=2&list-type=2", "/", "list-type=2&max-keys=2&prefix=a%20b%2Fc"},
        {"https://h/key?uploads", "/key", "uploads="},
        {"https://h/key?partNumber=2&uploadId=x%2By", "/key", "partNumber=2&uploadId=x%2By"},
        {"https://h/?b=2&a=2&a=1", "/", "a=1&a=2&b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const SignatureV4::Signed result =
            SignatureV4::sign({"GET", QUrl(QString::fromUtf8(c.url)), {}, "UNSIGNED-PAYLOAD"},
                              {QStringLiteral("k"), QStringLiteral("s"), {}},
                              {QStringLiteral("auto"), QStringLiteral("s3")}, utc("2026-12-17T10:00:00Z"));
        const QList<QByteArray> lines = result.canonicalRequest.split('\n');
        ASSERT_GT(lines.size(), 3);
        EXPECT_EQ(lines[1], c.path);
        EXPECT_EQ(lines[2], c.query);
    }
}

TEST(SignatureV4, HostsPortsHeaderValuesAndSessionTokensAreSigned) {
    const SignatureV4::Credentials temporary{QStringLiteral("k"), QStringLiteral("s"),
                                             QStringLiteral("token/+=")};
    const SignatureV4::Signed result = SignatureV4::sign(
        {"PUT",
         QUrl(QStringLiteral("http://127.0.0.1:9000/bucket/a.html")),
         {{"Content-Type", "  text/html;   charset=utf-8 "}, {"X-Amz-Meta-A", "1"}, {"x-amz-meta-a", "2"}},
         SignatureV4::payloadHash("<p>")},
        temporary, {QStringLiteral("us-east-1"), QStringLiteral("s3")}, utc("2026-12-17T10:00:00Z"));
    const QList<QByteArray> lines = result.canonicalRequest.split('\n');
    EXPECT_TRUE(lines.contains("host:127.0.0.1:9000"));
    EXPECT_TRUE(lines.contains("content-type:text/html; charset=utf-8"));
    EXPECT_TRUE(lines.contains("x-amz-meta-a:1,2"));
    EXPECT_TRUE(lines.contains("x-amz-security-token:token/+="));
    EXPECT_TRUE(lines.contains(
        "content-type;host;x-amz-content-sha256;x-amz-date;x-amz-meta-a;x-amz-security-token"));
    EXPECT_EQ(lines.last(), SignatureV4::payloadHash("<p>"));
    EXPECT_TRUE(result.headers.contains(Header("x-amz-security-token", "token/+=")));

    // The usual port of the scheme is not part of the host.
    const SignatureV4::Signed usual =
        SignatureV4::sign({"GET", QUrl(QStringLiteral("https://h:443/")), {}, "x"}, temporary,
                          {QStringLiteral("r")}, utc("2026-12-17T10:00:00Z"));
    EXPECT_TRUE(usual.canonicalRequest.split('\n').contains("host:h"));
}

} // namespace
