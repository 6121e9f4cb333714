/*
 * Turns the proxy environment variables into a proxy decision for one URL. `Variables::read`
 * collects the lowercase names, falling back to the uppercase ones except for http_proxy.
 * `proxyFor` first sends loopback hosts and hosts on the no_proxy list direct. It then picks the
 * scheme's own variable, or all_proxy, and parses it with `parseProxy`. A nullopt result leaves
 * the choice to the caller, while a NoProxy result is a decision in its own right. Each call looks
 * only at the Variables it is given.
 */
#include "net/proxy_environment.h"

#include "utils/logging.h"

#include <QHostAddress>

namespace ProxyEnvironment {

namespace {

// The lowercase name wins: the uppercase one is read only when the lowercase one is unset or blank
// after trimming, and never when `upper` is null.
QByteArray firstSet(const char* lower, const char* upper) {
    QByteArray value = qgetenv(lower).trimmed();
    if (value.isEmpty() && upper != nullptr) {
        value = qgetenv(upper).trimmed();
    }
    return value;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive)) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::optional<QNetworkProxy> parseProxy(const QByteArray& text) {
    const QUrl proxyUrl = QUrl::fromUserInput(QString::fromUtf8(text));
    // The scheme is taken from the URL only when the text spells "://"; a bare "proxy:3128" is
    // read as an http proxy.
    QString scheme = text.contains("://") ? proxyUrl.scheme().toLower() : QStringLiteral("http");
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
    } else if (scheme != QLatin1String("http")) {
        qCWarning(lcNetwork).noquote() << "Ignored a proxy of scheme" << scheme
                                       << "from the environment: only http:// and socks5:// proxies are used";
        return std::nullopt;
    }
    // The scheme is checked first so that an unsupported scheme gets its own warning instead of
    // this one.
    if (!proxyUrl.isValid() || proxyUrl.host().isEmpty()) {
        qCWarning(lcNetwork) << "Ignored a proxy address from the environment that cannot be read";
        return std::nullopt;
    }
    return QNetworkProxy(type, proxyUrl.host(), quint16(proxyUrl.port(1080)), proxyUrl.userName(),
                         proxyUrl.password());
}

} // namespace

Variables Variables::read() {
    return {firstSet("https_proxy", "HTTPS_PROXY"), firstSet("http_proxy", nullptr),
            firstSet("all_proxy", "ALL_PROXY"), firstSet("no_proxy", "NO_PROXY")};
}

bool Variables::namesAProxy() const {
    return !httpsProxy.isEmpty() || !httpProxy.isEmpty() || !allProxy.isEmpty();
}

bool bypasses(const QUrl& url, const QByteArray& noProxy) {
    const QString host = url.host().toLower();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    for (const QByteArray& raw : noProxy.split(',')) {
        QString entry = QString::fromUtf8(raw.trimmed()).toLower();
        if (entry == QLatin1String("*")) {
            return true;
        }
        // An IPv6 address in brackets, or a name or IPv4 address, each with an optional port.
        int entryPort = -1;
        if (entry.startsWith(QLatin1Char('['))) {
            const qsizetype close = entry.indexOf(QLatin1Char(']'));
            if (close > 0 && entry.mid(close + 1).startsWith(QLatin1Char(':'))) {
                entryPort = entry.mid(close + 2).toInt();
            }
            entry = entry.mid(1, close - 1);
        } else if (entry.count(QLatin1Char(':')) == 1) {
            entryPort = entry.section(QLatin1Char(':'), 1).toInt();
            entry = entry.section(QLatin1Char(':'), 0, 0);
        }
        if (entry.startsWith(QLatin1Char('.'))) {
            entry.remove(0, 1);
        }
        // An entry left empty, such as a blank item from ",," or a lone ".", is skipped and
        // matches nothing.
        if (entry.isEmpty() || (entryPort != -1 && entryPort != port)) {
            continue;
        }
        if (host == entry || host.endsWith(QLatin1Char('.') + entry)) {
            return true;
        }
    }
    return false;
}

std::optional<QNetworkProxy> proxyFor(const QUrl& url, const Variables& variables) {
    // no_proxy holds for the desktop's proxy as well as for the environment's.
    const QNetworkProxy direct(QNetworkProxy::NoProxy);
    // Loopback and listed hosts go direct before anything checks whether a proxy is named, so
    // no_proxy also overrides the desktop's settings.
    if (isLoopback(url.host()) || bypasses(url, variables.noProxy)) {
        return direct;
    }
    if (!variables.namesAProxy()) {
        return std::nullopt;
    }
    QByteArray named = url.scheme() == QLatin1String("https") ? variables.httpsProxy : variables.httpProxy;
    if (named.isEmpty()) {
        named = variables.allProxy;
    }
    if (named.isEmpty()) {
        return direct;
    }
    // Proxy text that is unreadable or has an unsupported scheme falls back to a direct
    // connection, not to the desktop's settings.
    return parseProxy(named).value_or(direct);
}

} // namespace ProxyEnvironment
