/*
 * Builds the CONNECT request for an HTTP proxy and reads the proxy's answer. `connectRequest`
 * joins the target's authority with the optional Basic credentials line. `AnswerReader` takes the
 * proxy's bytes in whatever pieces they arrive and keeps at most 16 KiB of head. It settles once,
 * to open or failed; later feeds only report that state.
 */
#include "net/proxy_tunnel.h"

#include <algorithm>

namespace ProxyTunnel {

QByteArray authority(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']'; // an IPv6 address
    }
    return host + ':' + QByteArray::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

QByteArray authorizationLine(const QNetworkProxy& proxy) {
    if (proxy.user().isEmpty()) {
        return {};
    }
    // Basic credentials are the base64 of "user:password" in UTF-8.
    const QByteArray credentials = (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8();
    return "Proxy-Authorization: Basic " + credentials.toBase64() + "\r\n";
}

QByteArray connectRequest(const QUrl& url, const QNetworkProxy& proxy) {
    const QByteArray target = authority(url);
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + authorizationLine(proxy) + "\r\n";
}

AnswerReader::State AnswerReader::feed(QByteArrayView bytes) {
    if (m_state != State::head) {
        return m_state;
    }
    // Only what can still belong to a head within the bound is kept.
    const qsizetype room = maxAnswerBytes - m_head.size();
    const bool over = bytes.size() > room;
    m_head.append(bytes.first(std::min(bytes.size(), room)));
    // The head may arrive split over several feeds; searching the whole kept buffer finds a
    // terminator that straddles two of them.
    const qsizetype end = m_head.indexOf("\r\n\r\n");
    if (end < 0) {
        return over ? fail(QStringLiteral("An answer to CONNECT past 16 KiB")) : m_state;
    }
    // Bytes kept past the blank line, or bytes dropped for lack of room, mean the proxy sent more
    // than its answer.
    if (over || end + 4 != m_head.size()) {
        // TLS speaks first from our side: a proxy that sends anything after its answer is not a tunnel.
        return fail(QStringLiteral("The proxy sent data before the tunnel opened"));
    }
    const QByteArray statusLine = m_head.left(m_head.indexOf("\r\n"));
    const QList<QByteArray> words = statusLine.split(' ');
    bool numeric = false;
    // A status line with no space gives an empty second word, which fails the numeric check.
    const int status = words.value(1).toInt(&numeric);
    if (!statusLine.startsWith("HTTP/1.") || !numeric) {
        return fail(QStringLiteral("The proxy's answer to CONNECT is not HTTP"));
    }
    if (status < 200 || status > 299) {
        return fail(QStringLiteral("The proxy refused the tunnel: HTTP %1").arg(status));
    }
    // The head is dropped once the tunnel is open, so the reader holds no bytes for the tunnel's
    // lifetime.
    m_head.clear();
    m_state = State::open;
    return m_state;
}

AnswerReader::State AnswerReader::fail(const QString& why) {
    m_head.clear();
    m_error = why;
    m_state = State::failed;
    return m_state;
}

} // namespace ProxyTunnel
