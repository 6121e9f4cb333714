// The HTTP client under the envelope requests: answers that never end or cannot be read one way only, the
// connections a launch keeps, and a launch through a proxy.

#include "launch_test_support.h"
#include "support/connect_proxy.h"
#include "support/scripted_http_server.h"
#include "utils/network_utils.h"

#include <QCborMap>
#include <QCborValue>
#include <QNetworkProxyFactory>

using namespace std::chrono_literals;

namespace {

const QByteArray someHash(32, '\x11');

// A whole finalization answer, {1: true}, with `extraHead` among its header fields.
QByteArray finalized(const QByteArray& extraHead = {}) {
    QCborMap answer;
    answer.insert(1, true);
    const QByteArray body = FakeHostingService::gzip(QCborValue(answer).toCbor());
    return "HTTP/1.1 200 OK\r\nContent-Type: application/cbor+gzip\r\n" + extraHead +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Sets an environment variable (or removes it, for nullopt) for as long as it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name)) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

} // namespace

TEST_F(LaunchTest, HostileAnswersFailWithinTheirBound) {
    struct Case {
        const char* name;
        ScriptedHttpServer::Script script;
        QString error;
    };
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QString bounded = QStringLiteral("TimeoutException: Request timed out after 0.5 seconds");
    const QList<Case> cases = {
        {"an answer trickled a byte at a time",
         {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "x", 100},
         bounded},
        {"an endless run of interim heads", {{}, "HTTP/1.1 100 Continue\r\n\r\n", 100}, bounded},
        {"an endless trailer", {chunkedHead + "2\r\nok\r\n0\r\n", "X-Pad: 1\r\n", 100}, bounded},
        {"a flood of interim heads",
         {QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(1000), {}, 0},
         QStringLiteral("Exception: Interim answers past 16 KiB")},
        {"a flood of trailer fields",
         {chunkedHead + "0\r\n" + QByteArray("X-Pad: 0123456789\r\n").repeated(1000), {}, 0},
         QStringLiteral("Exception: A trailer past 16 KiB")},
        {"two different lengths",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\nabc", {}, 0},
         QStringLiteral("Exception: Conflicting Content-Length values in the answer")},
        {"a switch to another protocol",
         {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n" +
              finalized(),
          {},
          0},
         QStringLiteral("Exception: The service switched to another protocol (101)")},
    };
    // The idle limit stays long: only the answer's own bound can end the slow cases this soon.
    service->setLimits({.request = 30s, .answer = 500ms});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer hostile;
        hostile.setScripts({c.script});
        QElapsedTimer clock;
        clock.start();
        const QString error =
            awaitFailure(service->finalizeLaunch(QStringLiteral("p:a"), hostile.origin() + "/api/0/finalize",
                                                 apiKey, siteDomain, someHash, std::nullopt));
        EXPECT_EQ(error, c.error);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(hostile.requestHeads().size(), 1);
    }
}

TEST_F(LaunchTest, RequestsShareAConnectionUnlessTheServiceClosesIt) {
    struct Case {
        const char* name;
        ScriptedHttpServer::Script answer;
        int connections; // for three requests
    };
    const QList<Case> cases = {
        {"answers with a length", {finalized()}, 1},
        {"answers that close the connection", {finalized("Connection: close\r\n")}, 3},
        {"answers up to the connection's end",
         {.bytes =
              "HTTP/1.1 200 OK\r\n\r\n" + FakeHostingService::gzip(QCborValue(QCborMap{{1, true}}).toCbor()),
          .close = true},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer scripted;
        scripted.setScripts({c.answer});
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(
                runTask(service->finalizeLaunch(QStringLiteral("p:a"), scripted.origin() + "/api/0/finalize",
                                                apiKey, siteDomain, someHash, std::nullopt))
                    .success);
        }
        EXPECT_EQ(scripted.connectionCount(), c.connections);
    }
}

TEST_F(LaunchTest, AProxyFromTheEnvironmentCarriesAWholeLaunch) {
    ConnectProxy proxy;
    const ScopedEnv https("https_proxy", proxy.url().toUtf8());
    const ScopedEnv http("http_proxy", proxy.url().toUtf8());
    const ScopedEnv noProxy("no_proxy", std::nullopt);
    const ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    NetworkUtils::useSystemProxies();
    // Named by a host that resolves nowhere (proxy settings never apply to loopback addresses): only the
    // proxy can reach it, so a launch that succeeds went through the proxy, discovery and every operation.
    const QString address =
        QLatin1String(FakeHostingService::testHostName) + QLatin1Char(':') + QString::number(server->port());
    server->setDiscoveryDocument(R"({"protocols": ["tarv/0"], "url": "https://)" + address.toUtf8() +
                                 R"("})");
    // A bundle the service lacks, with parts it lacks: discovery, suggestion, bundle, finalization.
    home.writeFile(QStringLiteral("site/index.html"), "<p>through the proxy</p>");
    home.writeFile(QStringLiteral("site/data.bin"), randomBytes(200 * 1024));
    const Project project(QStringLiteral("site"), path(QStringLiteral("site")), {},
                          {Site{QStringLiteral("prod"), siteDomain, address}});
    LaunchRecord record;
    const LaunchResult result = launch(project, record);
    QNetworkProxyFactory::setUseSystemConfiguration(false);

    ASSERT_TRUE(result.success) << record.last().message.value_or(QString()).toStdString();
    EXPECT_EQ(server->finalizedCount(), 1);
    EXPECT_EQ(proxy.refusals(), 0);
    // TLS ran end to end through tunnels (the proxy only relays): one for discovery, on Qt's client, and one
    // that the protocol requests of the launch share.
    const QByteArray target = address.toUtf8();
    EXPECT_EQ(proxy.tunnels(), (QList<QByteArray>{target, target}));
    EXPECT_GE(server->requests().size(), 4);
}
