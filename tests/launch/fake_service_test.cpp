// The fake service refuses what a real service would refuse; otherwise the other tests' "no violations"
// checks would prove nothing.

#include "launch_test_support.h"
#include "net/http_post.h"

#include <QCborArray>
#include <QCborValue>

namespace {

// A status of 0 means no HTTP status was received.
struct Sent {
    int status = 0;
    QByteArray body;
};

// Sends one POST and waits for it. A transport error fails the test, while any HTTP status,
// including 400 or 401, is returned for the caller to check.
Sent post(const QString& url, const QByteArray& body,
          const QList<std::pair<QByteArray, QByteArray>>& headers) {
    // A local QObject handed to the request as its context. It lives only until this call returns.
    QObject connections;
    const HttpPost::Response response =
        runTask(HttpPost::request("POST", QUrl(url), headers, body, {}, &connections));
    EXPECT_TRUE(response.error.isEmpty()) << response.error.toStdString();
    return Sent{response.status.value_or(0), response.body};
}

// Builds one definite CBOR map with integer keys in the order given. The out-of-order case depends
// on that order reaching the wire.
QByteArray cborMap(const QList<std::pair<qint64, QCborValue>>& entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return QCborValue(map).toCbor();
}

// The first error message of an answer to an upload of parts that was received (status 200).
QString firstAnswerError(const Sent& sent) {
    // A parts upload is answered with 200 even when a part is refused; the refusal travels inside
    // the body.
    EXPECT_EQ(sent.status, 200);
    QString error;
    const auto answer = FakeHostingService::gunzip(sent.body, &error);
    EXPECT_TRUE(answer.has_value()) << error.toStdString();
    // The answer is gzipped CBOR whose key 2 holds a list of error messages, and the first one is
    // taken. If the answer cannot be decoded, this yields an empty string and the EXPECT above
    // reports why.
    return QCborValue::fromCbor(answer.value_or(QByteArray())).toMap().value(2).toArray().at(0).toString();
}

} // namespace

TEST_F(LaunchTest, TheFakeServiceRefusesMalformedRequests) {
    const QList<std::pair<QByteArray, QByteArray>> good = {{"Content-Type", "application/cbor+gzip"},
                                                           {"Accept", "application/cbor+gzip"}};
    const QByteArray hash(32, 'h');
    // The fake accepts keys in the order 5, 6, 1. The first case sends 1, 5, 6, and its violation
    // names that order.
    const QByteArray inOrder = cborMap({{5, siteDomain}, {6, hash}, {1, apiKey}});
    struct Case {
        const char* name;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QString violation;
    };
    // For the two gzip faults with an empty violation, either wording is accepted at the check
    // below.
    const QList<Case> cases = {
        {"keys out of order", FakeHostingService::gzip(cborMap({{1, apiKey}, {5, siteDomain}, {6, hash}})),
         good, QStringLiteral("keys arrived as [1, 5, 6]")},
        {"two CBOR items", FakeHostingService::gzip(inOrder + inOrder), good,
         QStringLiteral("body: more than one CBOR item")},
        {"two gzip streams", FakeHostingService::gzip(inOrder) + FakeHostingService::gzip(inOrder), good, {}},
        {"not gzip", inOrder, good, {}},
        {"a content type of another kind",
         FakeHostingService::gzip(inOrder),
         {{"Content-Type", "application/cbor"}, {"Accept", "application/cbor+gzip"}},
         QStringLiteral("Content-Type is \"application/cbor\"")},
        {"gzip as a content encoding",
         FakeHostingService::gzip(inOrder),
         {{"Content-Type", "application/cbor+gzip"},
          {"Accept", "application/cbor+gzip"},
          {"Content-Encoding", "gzip"}},
         QStringLiteral("the gzip stream must be the body itself, not an encoding")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sent sent = post(server->origin() + QStringLiteral("/api/0/suggest"), c.body, c.headers);
        EXPECT_EQ(sent.status, 400);
        // The fake records a violation for each request, and last() is the POST just sent.
        const QString violation = server->requests().last().violation;
        if (!c.violation.isEmpty()) {
            EXPECT_EQ(violation, c.violation);
        } else {
            EXPECT_TRUE(violation.startsWith(QLatin1String("body: not one complete gzip stream")) ||
                        violation.contains(QLatin1String("after the gzip stream")))
                << violation.toStdString();
        }
    }

    // A well-formed request passes; one with an unknown key is turned away as a service would.
    EXPECT_EQ(
        post(server->origin() + QStringLiteral("/api/0/suggest"), FakeHostingService::gzip(inOrder), good)
            .status,
        200);
    // This map is well-formed but carries an unknown key, so it gets 401 rather than the 400 of a
    // malformed body.
    EXPECT_EQ(
        post(server->origin() + QStringLiteral("/api/0/suggest"),
             FakeHostingService::gzip(cborMap({{5, siteDomain}, {6, hash}, {1, QStringLiteral("stolen")}})),
             good)
            .status,
        401);

    // Parts are checked against the bundles that need them: bytes nobody described are refused.
    const QByteArray stray = cborMap({{5, siteDomain}, {7, QCborArray{QByteArray("stray")}}, {1, apiKey}});
    EXPECT_EQ(firstAnswerError(post(server->origin() + QStringLiteral("/api/0/missing"),
                                    FakeHostingService::gzip(stray), good)),
              QStringLiteral("Unexpected part ") + FakeHostingService::blake3Hex("stray"));
    // The refused part is not stored.
    EXPECT_EQ(server->partCount(), 0);
}

// Large uploads of parts are read as a stream, as a service must read a part of gigabytes; that reading
// must take what the client sends and refuse the same faults.
TEST_F(LaunchTest, TheFakeServiceReadingPartsAsAStreamTakesALaunchAndRefusesBrokenBodies) {
    // With the size set to 0, even the small bodies below go through the streamed reading. Their
    // violations differ in wording from the buffered reading in the test above.
    server->setStreamedBodySize(0);
    constexpr qsizetype mib = 1024 * 1024;
    home.writeFile(QStringLiteral("site/index.html"), "<h1>big</h1>");
    home.writeFile(QStringLiteral("site/media/film.bin"), randomBytes(12 * mib));
    // The extra 17 bytes keep this file's size off a whole number of mebibytes.
    home.writeFile(QStringLiteral("site/media/clip.bin"), randomBytes(3 * mib + 17));
    const Project project = makeProject(QStringLiteral("site"));
    LaunchRecord record;
    EXPECT_TRUE(launch(project, record).success);
    // The launch's parts arrive in two uploads to /api/0/missing, and the streamed reading accepts
    // both.
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), 2);
    EXPECT_TRUE(server->violations().isEmpty()) << server->violations().join(QLatin1Char('\n')).toStdString();
    // An empty difference list means the published folder holds exactly the project's files.
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());

    const QList<std::pair<QByteArray, QByteArray>> good = {{"Content-Type", "application/cbor+gzip"},
                                                           {"Accept", "application/cbor+gzip"}};
    const QByteArray stray = FakeHostingService::gzip(
        cborMap({{5, siteDomain}, {7, QCborArray{QByteArray("stray")}}, {1, apiKey}}));
    // A single random part of 256 KiB. Halving the gzip body cuts the stream inside that part,
    // which is the first case.
    const QByteArray large = FakeHostingService::gzip(
        cborMap({{5, siteDomain}, {7, QCborArray{randomBytes(256 * 1024)}}, {1, apiKey}}));
    struct Case {
        const char* name;
        QByteArray body;
        QString violation;
    };
    const QList<Case> cases = {
        {"cut inside a part", large.left(large.size() / 2),
         QStringLiteral("body: a part could not be read: the body ends inside the gzip stream")},
        {"a text where a part belongs",
         FakeHostingService::gzip(
             cborMap({{5, siteDomain}, {7, QCborArray{QStringLiteral("x")}}, {1, apiKey}})),
         QStringLiteral("body: key 7 holds an item that is not a definite byte string")},
        {"two CBOR items",
         FakeHostingService::gzip(cborMap({{5, siteDomain}, {7, QCborArray{}}, {1, apiKey}}) +
                                  QByteArray(1, '\0')),
         QStringLiteral("body: not exactly one CBOR item in one gzip stream")},
        {"not a map", FakeHostingService::gzip(QCborValue(QCborArray{1, 2}).toCbor()),
         QStringLiteral("body: the request is not a definite CBOR map")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(server->origin() + QStringLiteral("/api/0/missing"), c.body, good).status, 400);
        // Each broken body must produce exactly the violation text that the streamed reader gives.
        EXPECT_EQ(server->requests().last().violation, c.violation);
    }
    // The streamed reading refuses an undescribed part in the same way as the buffered reading.
    EXPECT_EQ(firstAnswerError(post(server->origin() + QStringLiteral("/api/0/missing"), stray, good)),
              QStringLiteral("Unexpected part ") + FakeHostingService::blake3Hex("stray"));
}
