// The HTTP client under the envelope requests: answers that never end or cannot be read one way only, the
// connections a launch keeps, and a launch through a proxy.

#include "launch_test_support.h"
#include "net/network_utils.h"
#include "support/connect_proxy.h"
#include "support/scripted_http_server.h"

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

// Sets the proxy variables for as long as it lives and makes the client follow the system's configuration.
class ProxyEnvironmentScope {
public:
    ProxyEnvironmentScope(const QString& proxy, const std::optional<QByteArray>& noProxy)
        : m_https("https_proxy", proxy.toUtf8())
        , m_http("http_proxy", proxy.toUtf8())
        , m_noProxy("no_proxy", noProxy)
        , m_noProxyUpper("NO_PROXY", std::nullopt) {
        NetworkUtils::useSystemProxies();
    }
    ~ProxyEnvironmentScope() { QNetworkProxyFactory::setUseSystemConfiguration(false); }
    ProxyEnvironmentScope(const ProxyEnvironmentScope&) = delete;
    ProxyEnvironmentScope& operator=(const ProxyEnvironmentScope&) = delete;

private:
    ScopedEnv m_https, m_http, m_noProxy, m_noProxyUpper;
};

TEST_F(LaunchTest, AProxyFromTheEnvironmentCarriesAWholeLaunch) {
    ConnectProxy proxy;
    const ProxyEnvironmentScope environment(proxy.url(), std::nullopt);
    // Named by a host that resolves nowhere (loopback addresses always go direct): only the proxy can reach
    // it, so a launch that succeeds went through the proxy: discovery, the team list and every operation.
    const QString address =
        QLatin1String(FakeHostingService::testHostName) + QLatin1Char(':') + QString::number(server->port());
    server->setDiscoveryDocument(R"({"protocols": ["tarv/0"], "url": "https://)" + address.toUtf8() +
                                 R"("})");
    server->setDomainTeam(siteDomain, QStringLiteral("t1"));
    server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")}});
    // A bundle the service lacks, with parts it lacks: discovery, suggestion, team list, bundle,
    // finalization.
    home.writeFile(QStringLiteral("site/index.html"), "<p>through the proxy</p>");
    home.writeFile(QStringLiteral("site/data.bin"), randomBytes(200 * 1024));
    const Project project(QStringLiteral("site"), path(QStringLiteral("site")), {},
                          {Site{QStringLiteral("prod"), siteDomain, address}});
    LaunchRecord record;
    int teamQuestions = 0;
    const LaunchResult result =
        launch(project, record, [&teamQuestions](TeamListResponse list) -> QCoro::Task<TeamSelectionResult> {
            ++teamQuestions;
            co_return TeamSelectionResult{TeamSelected{list.teams.value(0).id}};
        });

    ASSERT_TRUE(result.success) << record.last().message.value_or(QString()).toStdString();
    EXPECT_EQ(teamQuestions, 1);
    EXPECT_EQ(server->finalizedCount(), 1);
    EXPECT_EQ(proxy.refusals(), 0);
    EXPECT_GE(server->requests().size(), 5);
    // TLS ran end to end through one tunnel (the proxy only relays) that every request of the launch shared:
    // one handshake for the launch.
    EXPECT_EQ(proxy.tunnels(), QList<QByteArray>{address.toUtf8()});
}

TEST_F(LaunchTest, NoProxyListsTheHostsThatGoDirect) {
    ConnectProxy proxy;
    const QByteArray host = FakeHostingService::testHostName;
    const QString address = QLatin1String(host) + QLatin1Char(':') + QString::number(server->port());
    struct Case {
        QByteArray noProxy;
        bool throughProxy;
    };
    const Case cases[] = {
        {"", true},
        {"elsewhere.example, test.example", true},
        {"other.example," + host, false},
        {".test", false},
        {host + ":" + QByteArray::number(server->port()), false},
        {host + ":1", true},
        {"*", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noProxy.toStdString());
        const qsizetype before = proxy.tunnels().size();
        const ProxyEnvironmentScope environment(proxy.url(), c.noProxy);
        // The test host resolves nowhere: reached directly, discovery fails before any byte is sent.
        bool discovered = false;
        try {
            discovered = runTask(service->discoverProtocol(address)).baseUrl == server->origin();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(discovered, c.throughProxy);
        // A host sent direct opens no tunnel (one sent through the proxy may use a tunnel kept from before).
        if (!c.throughProxy) {
            EXPECT_EQ(proxy.tunnels().size(), before);
        }
    }
    EXPECT_FALSE(proxy.tunnels().isEmpty());
}

TEST_F(LaunchTest, AProxysAnswerToConnectIsBoundedInSizeAndTime) {
    struct Case {
        const char* name;
        ConnectProxy::Answer answer;
        int lineIntervalMs;
        const char* host;
        QString error;
    };
    const QList<Case> cases = {
        {"header lines for ever, as fast as they go", ConnectProxy::Answer::endlessHead, 0,
         FakeHostingService::testHostName, QStringLiteral("Exception: An answer to CONNECT past 16 KiB")},
        {"header lines trickled for ever", ConnectProxy::Answer::endlessHead, 100,
         FakeHostingService::testHostName,
         QStringLiteral("TimeoutException: Request timed out after 0.5 seconds")},
        {"a tunnel refused", ConnectProxy::Answer::tunnel, 0, "elsewhere.test",
         QStringLiteral("Exception: The proxy refused the tunnel: HTTP 403")},
    };
    // The idle limit stays long: only the bound of the proxy's answer can end the slow case this soon.
    service->setLimits({.request = 30s, .answer = 500ms});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectProxy proxy;
        proxy.setAnswer(c.answer, c.lineIntervalMs);
        const ProxyEnvironmentScope environment(proxy.url(), std::nullopt);
        const QString target =
            QStringLiteral("https://%1:%2/api/0/finalize").arg(QLatin1String(c.host)).arg(server->port());
        QElapsedTimer clock;
        clock.start();
        const QString error = awaitFailure(service->finalizeLaunch(QStringLiteral("p:a"), target, apiKey,
                                                                   siteDomain, someHash, std::nullopt));
        EXPECT_EQ(error, c.error);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(server->requests().size(), 0);
    }
}

TEST_F(LaunchTest, PlainHttpGoesThroughAProxyInAbsoluteFormOnAKeptConnection) {
    ScriptedHttpServer scripted;
    scripted.setScripts({{finalized(), {}, 0}});
    ConnectProxy proxy;
    const ProxyEnvironmentScope environment(proxy.url(), std::nullopt);
    // Named by a host that resolves nowhere: only the proxy can reach it.
    const QByteArray origin =
        "http://" + QByteArray(FakeHostingService::testHostName) + ':' + QByteArray::number(scripted.port());
    for (int k = 0; k < 2; ++k) {
        const FinalizeResponse response = runTask(
            service->finalizeLaunch(QStringLiteral("p:a"), QString::fromLatin1(origin + "/api/0/finalize"),
                                    apiKey, siteDomain, someHash, std::nullopt));
        EXPECT_TRUE(response.success);
    }
    EXPECT_TRUE(proxy.tunnels().isEmpty());
    EXPECT_EQ(proxy.forwarded(), QList<QByteArray>{"POST " + origin + "/api/0/finalize HTTP/1.1"});
    ASSERT_EQ(scripted.requestHeads().size(), 2);
    for (const QByteArray& head : scripted.requestHeads()) {
        EXPECT_TRUE(head.startsWith("POST " + origin + "/api/0/finalize HTTP/1.1\r\n")) << head.toStdString();
    }
    EXPECT_EQ(scripted.connectionCount(), 1);
}

TEST(NetworkProxies, TheUppercaseHttpProxyIsNeverUsedAndNoProxyHoldsForTheDesktopsProxy) {
    struct Case {
        const char* name;
        std::optional<QByteArray> noProxy;
        const char* url;
    };
    const Case cases[] = {
        {"https", std::nullopt, "https://svc.example"},
        {"plain HTTP", std::nullopt, "http://svc.example"},
        {"no_proxy=*", QByteArray("*"), "https://svc.example"},
    };
    // As a CGI-style environment sets it from a request's "Proxy:" header; nothing else names a proxy.
    const ScopedEnv cgi("HTTP_PROXY", QByteArray("http://cgi-proxy.example:8080"));
    const ScopedEnv http("http_proxy", std::nullopt);
    const ScopedEnv https("https_proxy", std::nullopt);
    const ScopedEnv httpsUpper("HTTPS_PROXY", std::nullopt);
    const ScopedEnv all("all_proxy", std::nullopt);
    const ScopedEnv allUpper("ALL_PROXY", std::nullopt);
    NetworkUtils::useSystemProxies();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv noProxy("no_proxy", c.noProxy);
        const QNetworkProxy proxy = NetworkUtils::proxyFor(QUrl(QString::fromLatin1(c.url)));
        EXPECT_EQ(proxy.type(), QNetworkProxy::NoProxy) << proxy.hostName().toStdString();
        // Hidden from the desktop's query only while it ran.
        EXPECT_EQ(qgetenv("HTTP_PROXY"), "http://cgi-proxy.example:8080");
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
}

TEST_F(LaunchTest, ARefusalSentBeforeTheBodyAndThenACloseIsReportedByItsStatus) {
    struct Case {
        const char* name;
        QByteArray answer;
        QString error;
    };
    const QList<Case> cases = {
        {"413 without a body",
         "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         QStringLiteral("Exception: Request failed: 413")},
        {"413 with a body", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\n\r\ntoo big!",
         QStringLiteral("Exception: Request failed: 413")},
        {"401 framed by the close", "HTTP/1.1 401 Unauthorized\r\n\r\nno key",
         QStringLiteral("Exception: Request failed: 401")},
    };
    // Far more than the buffers on the way take: the service closes with most of it unread.
    const QByteArray bundle = randomBytes(8 * 1024 * 1024);
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(round));
            ScriptedHttpServer refusing;
            refusing.setScripts({{c.answer, {}, 0, true, true}});
            const QString error =
                awaitFailure(service->uploadBundle(QStringLiteral("p:a"), refusing.origin() + "/api/0/bundle",
                                                   apiKey, siteDomain, bundle, std::nullopt));
            EXPECT_EQ(error, c.error);
        }
    }
}
