#pragma once

#include <QByteArray>
#include <QNetworkProxy>
#include <QUrl>
#include <optional>

// The proxy that the usual environment variables name for a connection: https_proxy (or HTTPS_PROXY) for
// https, http_proxy for plain HTTP (not HTTP_PROXY, which a web server's CGI environment lets a client set),
// all_proxy (or ALL_PROXY) for either when its own is not set, and no_proxy (or NO_PROXY) for the hosts
// reached directly.
namespace ProxyEnvironment {

struct Variables {
    QByteArray httpsProxy;
    QByteArray httpProxy;
    QByteArray allProxy;
    QByteArray noProxy;

    // The process's own.
    static Variables read();
    // Whether any proxy is named: without one, the desktop's settings decide.
    [[nodiscard]] bool namesAProxy() const;
};

// The proxy for `url`: NoProxy for a loopback host (no proxy can reach this machine's own services) or one
// that no_proxy lists (whatever proxy the desktop names), or when no proxy is named for its scheme; nullopt
// when the host is not listed and the variables name no proxy at all. A proxy given by
// "http://[user:password@]host[:port]" is an HTTP proxy (port 1080 by default), by "socks5://" or
// "socks5h://" a SOCKS 5 proxy; any other scheme is ignored.
[[nodiscard]] std::optional<QNetworkProxy> proxyFor(const QUrl& url, const Variables& variables);

// Whether `no_proxy` lists the host of `url`: "*", the host itself, a domain it is in ("example.com" or
// ".example.com" for "a.example.com"), each entry with an optional ":port" that must then match.
[[nodiscard]] bool bypasses(const QUrl& url, const QByteArray& noProxy);

} // namespace ProxyEnvironment
