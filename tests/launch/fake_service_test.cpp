// The fake service refuses what a real service would refuse; otherwise the other tests' "no violations"
// checks would prove nothing.

#include "launch_test_support.h"
#include "utils/network_utils.h"

#include <QCborArray>
#include <QCborValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

struct Sent {
    int status = 0;
    QByteArray body;
};

Sent post(const QString& url, const QByteArray& body,
          const QList<std::pair<QByteArray, QByteArray>>& headers) {
    QNetworkAccessManager client;
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    NetworkUtils::ReplyPtr reply(client.post(request, body));
    const QNetworkReply* watched = reply.get();
    EXPECT_TRUE(waitUntil([watched]() { return watched->isFinished(); }));
    return Sent{NetworkUtils::httpStatus(reply.get()).value_or(0), reply->readAll()};
}

QByteArray cborMap(const QList<std::pair<qint64, QCborValue>>& entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return QCborValue(map).toCbor();
}

} // namespace

TEST_F(LaunchTest, TheFakeServiceRefusesMalformedRequests) {
    const QList<std::pair<QByteArray, QByteArray>> good = {{"Content-Type", "application/cbor+gzip"},
                                                           {"Accept", "application/cbor+gzip"}};
    const QByteArray hash(32, 'h');
    const QByteArray inOrder = cborMap({{5, siteDomain}, {6, hash}, {1, apiKey}});
    struct Case {
        const char* name;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QString violation;
    };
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
    EXPECT_EQ(
        post(server->origin() + QStringLiteral("/api/0/suggest"),
             FakeHostingService::gzip(cborMap({{5, siteDomain}, {6, hash}, {1, QStringLiteral("stolen")}})),
             good)
            .status,
        401);

    // Parts are checked against the bundles that need them: bytes nobody described are refused.
    const QByteArray stray = cborMap({{5, siteDomain}, {7, QCborArray{QByteArray("stray")}}, {1, apiKey}});
    const Sent refused =
        post(server->origin() + QStringLiteral("/api/0/missing"), FakeHostingService::gzip(stray), good);
    EXPECT_EQ(refused.status, 200);
    QString error;
    const auto answer = FakeHostingService::gunzip(refused.body, &error);
    ASSERT_TRUE(answer.has_value()) << error.toStdString();
    EXPECT_EQ(QCborValue::fromCbor(*answer).toMap().value(2).toArray().at(0).toString(),
              QStringLiteral("Unexpected part ") + FakeHostingService::blake3Hex("stray"));
    EXPECT_EQ(server->partCount(), 0);
}
