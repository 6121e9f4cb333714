#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

// What a request says to an HTTP proxy: for https a CONNECT for a tunnel that TLS runs through end to end,
// for plain HTTP the request itself in absolute form (many proxies allow CONNECT to port 443 only).
namespace ProxyTunnel {

// "host:port" of `url` (an IPv6 address in brackets), its scheme's port when it names none.
[[nodiscard]] QByteArray authority(const QUrl& url);

// "Proxy-Authorization: Basic …\r\n" when the proxy has a user name, else nothing.
[[nodiscard]] QByteArray authorizationLine(const QNetworkProxy& proxy);

// The whole CONNECT request for a tunnel to `url`'s origin.
[[nodiscard]] QByteArray connectRequest(const QUrl& url, const QNetworkProxy& proxy);

// Reads the proxy's answer to CONNECT, bounded like an answer head: more than maxAnswerBytes without its
// end is refused, so a proxy that sends header lines for ever costs no more than that.
class AnswerReader {
public:
    enum class State { head, open, failed };

    static constexpr qsizetype maxAnswerBytes = 16 * 1024;

    State feed(QByteArrayView bytes);
    [[nodiscard]] State state() const { return m_state; }
    // Why the tunnel did not open (for failed).
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    State fail(const QString& why);

    QByteArray m_head;
    State m_state = State::head;
    QString m_error;
};

} // namespace ProxyTunnel
