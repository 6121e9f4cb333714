// What every request to a bucket carries and how long it may last, seen from a server that answers by hand.

#include "publish/s3_client.h"
#include "support/scripted_http_server.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

S3Keys testKeys() {
    return {{QStringLiteral("AKIDTEST"), QStringLiteral("test-secret"), {}}, QStringLiteral("the test")};
}

PublishTarget targetAt(const ScriptedHttpServer& server) {
    return PublishTarget::parse(QStringLiteral("s3://site/www?endpoint=") + server.origin());
}

// The display text of what the task threw, empty when it ended well. (What a task throws never reaches
// QCoro::waitFor's caller: it is caught here.)
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        co_return currentErrorDisplayText();
    }
    co_return QString();
}

QByteArray headerOf(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':')) {
            return line.mid(name.size() + 1).trimmed();
        }
    }
    return {};
}

TEST(S3Client, AnUploadCarriesItsLengthAndItsSignedPayloadHash) {
    ScriptedHttpServer server;
    server.setScripts({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
    S3Client client(targetAt(server), testKeys(), []() { return false; }, {});
    const QByteArray body = "<p>a page</p>";

    const QString failure = QCoro::waitFor(
        failureOf(client.putObject(QStringLiteral("a page.html"), body, SignatureV4::payloadHash(body),
                                   {{"Content-Type", "text/html"}}, {})));

    EXPECT_EQ(failure, QString());
    ASSERT_EQ(server.requestHeads().size(), 1);
    const QByteArray head = server.requestHeads().first();
    EXPECT_TRUE(head.startsWith("PUT /site/www/a%20page.html HTTP/1.1")) << head.constData();
    EXPECT_EQ(headerOf(head, "Content-Length"), QByteArray::number(body.size()));
    EXPECT_EQ(headerOf(head, "Transfer-Encoding"), QByteArray());
    EXPECT_EQ(headerOf(head, "x-amz-content-sha256"), SignatureV4::payloadHash(body));
    const QByteArray authorization = headerOf(head, "Authorization");
    EXPECT_TRUE(authorization.contains("/us-east-1/s3/aws4_request")) << authorization.constData();
    EXPECT_TRUE(authorization.contains("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date"))
        << authorization.constData();
    EXPECT_FALSE(head.contains("test-secret"));
}

TEST(S3Client, TheAnswerToAHeadEndsWithItsHeadWhateverLengthItAnnounces) {
    ScriptedHttpServer server;
    server.setScripts({{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"}});
    S3Client::Limits limits;
    limits.idle = std::chrono::milliseconds(2000);
    S3Client client(
        targetAt(server), testKeys(), []() { return false; }, limits);

    EXPECT_EQ(QCoro::waitFor(failureOf(client.headBucket())), QString());
    ASSERT_EQ(server.requestHeads().size(), 1);
    // The bucket itself, not the prefix.
    EXPECT_TRUE(server.requestHeads().first().startsWith("HEAD /site HTTP/1.1"));
}

TEST(S3Client, ARequestNobodyAnswersEndsAtItsLimitOrAtACancel) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        int cancelAfterMs; // -1: never
        const char* failure;
    };
    const QList<Case> cases = {
        {"time limit", std::chrono::milliseconds(300), -1, "Request timed out after 0.3 seconds"},
        {"cancel", std::chrono::milliseconds(30000), 50, "Exception: Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.setScripts({{""}}); // reads the request, says nothing
        bool cancelled = false;
        if (c.cancelAfterMs >= 0) {
            QTimer::singleShot(c.cancelAfterMs, [&cancelled]() { cancelled = true; });
        }
        S3Client::Limits limits;
        limits.idle = c.idle;
        S3Client client(
            targetAt(server), testKeys(), [&cancelled]() { return cancelled; }, limits);

        const QString failure = QCoro::waitFor(failureOf(client.getObject(QStringLiteral("index.html"))));

        EXPECT_TRUE(failure.contains(QString::fromUtf8(c.failure))) << failure.toStdString();
        EXPECT_EQ(server.requestHeads().size(), 1);
    }
}

} // namespace
