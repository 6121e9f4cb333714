#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>

// An HTTP proxy on 127.0.0.1 (port 0): it answers "CONNECT host:port" with 200 and then relays bytes both
// ways unchanged, so TLS runs from the client to the service through it; a request in absolute form
// ("GET http://host:port/x HTTP/1.1") it relays with the rest of its connection as it is. Targets are
// 127.0.0.1, localhost, or the test certificate's extra name, which it sends to 127.0.0.1; it refuses any
// other request or target with 403.
class ConnectProxy : public QObject {
    Q_OBJECT

public:
    // How it answers CONNECT: by opening the tunnel, or (hostile) by "200 Connection established" and then
    // header lines for ever, as fast as the client takes them or one every `lineIntervalMs`.
    enum class Answer { tunnel, endlessHead };

    explicit ConnectProxy(QObject* parent = nullptr);

    void setAnswer(Answer answer, int lineIntervalMs = 0) {
        m_answer = answer;
        m_lineIntervalMs = lineIntervalMs;
    }
    // The request line of each request relayed in absolute form, in order (one per connection).
    [[nodiscard]] const QList<QByteArray>& forwarded() const { return m_forwarded; }
    // Bytes of endless heads written so far.
    [[nodiscard]] qint64 headBytesSent() const { return m_headBytes; }

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>": what https_proxy names.
    [[nodiscard]] QString url() const;
    // The target of every tunnel opened ("127.0.0.1:4433"), in order.
    [[nodiscard]] const QList<QByteArray>& tunnels() const { return m_tunnels; }
    // Requests refused (not a CONNECT, or another host).
    [[nodiscard]] int refusals() const { return m_refusals; }

private:
    void accept();
    void sendEndlessHead(QTcpSocket* client);

    QTcpServer m_server;
    QList<QByteArray> m_tunnels;
    int m_refusals = 0;
    QList<QByteArray> m_forwarded;
    Answer m_answer = Answer::tunnel;
    int m_lineIntervalMs = 0;
    qint64 m_headBytes = 0;
};
