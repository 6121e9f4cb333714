// Which proxy the environment's variables give a connection, and which hosts no_proxy sends direct.

#include "net/proxy_environment.h"

#include <QList>
#include <gtest/gtest.h>

namespace {

using ProxyEnvironment::Variables;

struct Expected {
    QNetworkProxy::ProxyType type;
    QString host;
    int port = 0;
};

} // namespace

TEST(ProxyEnvironment, NoProxyListsHostsDomainsAndPorts) {
    struct Case {
        const char* url;
        const char* noProxy;
        bool direct;
    };
    const Case cases[] = {
        {"https://svc.example", "svc.example", true},
        {"https://svc.example", "other.example, svc.example", true},
        {"https://SVC.Example", "svc.example", true},
        {"https://api.svc.example", "svc.example", true},
        {"https://api.svc.example", ".svc.example", true},
        {"https://svc.example", ".svc.example", true},
        {"https://notsvc.example", "svc.example", false},
        {"https://svc.example.org", "svc.example", false},
        {"https://svc.example", "*", true},
        {"https://svc.example", "svc.example:443", true},
        {"https://svc.example:8443", "svc.example:443", false},
        {"http://svc.example", "svc.example:80", true},
        {"https://10.1.2.3", "10.1.2.3", true},
        {"https://10.1.2.3", "10.1.2.4", false},
        {"https://[fd00::1]:9000", "[fd00::1]:9000", true},
        {"https://svc.example", "", false},
        {"https://svc.example", " , ,", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.noProxy);
        EXPECT_EQ(ProxyEnvironment::bypasses(QUrl(QString::fromLatin1(c.url)), c.noProxy), c.direct);
    }
}

TEST(ProxyEnvironment, EachSchemeTakesItsOwnProxyAndLoopbackGoesDirect) {
    const Variables both{"http://tls-proxy.example:3128", "proxy.example:8080", {}, "direct.example"};
    const Variables allOnly{{}, {}, "socks5h://user:pw@socks.example", {}};
    const Variables httpsOnly{"http://tls-proxy.example:3128", {}, {}, {}};
    struct Case {
        const char* name;
        Variables variables;
        const char* url;
        std::optional<Expected> proxy; // none: the variables name no proxy at all
    };
    const QList<Case> cases = {
        {"https takes https_proxy", both, "https://svc.example",
         Expected{QNetworkProxy::HttpProxy, "tls-proxy.example", 3128}},
        {"plain HTTP takes http_proxy, a bare host:port", both, "http://svc.example",
         Expected{QNetworkProxy::HttpProxy, "proxy.example", 8080}},
        {"no_proxy wins", both, "https://a.direct.example", Expected{QNetworkProxy::NoProxy}},
        {"127.0.0.1 is never proxied", both, "https://127.0.0.1:4433", Expected{QNetworkProxy::NoProxy}},
        {"nor is localhost", both, "http://localhost:8080", Expected{QNetworkProxy::NoProxy}},
        {"nor ::1", both, "http://[::1]:8080", Expected{QNetworkProxy::NoProxy}},
        {"all_proxy stands in, SOCKS with its default port", allOnly, "https://svc.example",
         Expected{QNetworkProxy::Socks5Proxy, "socks.example", 1080}},
        {"a scheme without a proxy of its own goes direct", httpsOnly, "http://svc.example",
         Expected{QNetworkProxy::NoProxy}},
        {"no proxy named at all: the desktop's settings decide", Variables{{}, {}, {}, "x"},
         "https://svc.example", std::nullopt},
        {"no_proxy=* holds without a proxy named: the desktop's is not asked", Variables{{}, {}, {}, "*"},
         "https://svc.example", Expected{QNetworkProxy::NoProxy}},
        {"nor for a host it lists", Variables{{}, {}, {}, "svc.example"}, "https://svc.example",
         Expected{QNetworkProxy::NoProxy}},
        {"nor for loopback", Variables{}, "https://127.0.0.1:4433", Expected{QNetworkProxy::NoProxy}},
        {"a proxy of a scheme we cannot speak is ignored",
         Variables{"https://secure-proxy.example", {}, {}, {}}, "https://svc.example",
         Expected{QNetworkProxy::NoProxy}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QNetworkProxy> proxy =
            ProxyEnvironment::proxyFor(QUrl(QString::fromLatin1(c.url)), c.variables);
        ASSERT_EQ(proxy.has_value(), c.proxy.has_value());
        if (!proxy) {
            continue;
        }
        EXPECT_EQ(proxy->type(), c.proxy->type);
        if (c.proxy->type != QNetworkProxy::NoProxy) {
            EXPECT_EQ(proxy->hostName(), c.proxy->host);
            EXPECT_EQ(proxy->port(), c.proxy->port);
        }
    }
    const std::optional<QNetworkProxy> withUser =
        ProxyEnvironment::proxyFor(QUrl(QStringLiteral("https://svc.example")), allOnly);
    ASSERT_TRUE(withUser.has_value());
    EXPECT_EQ(withUser->user(), QStringLiteral("user"));
    EXPECT_EQ(withUser->password(), QStringLiteral("pw"));
}
