#pragma once

#include <QList>
#include <QObject>
#include <QTcpServer>

// An HTTP proxy on 127.0.0.1 (port 0) that only tunnels: it answers "CONNECT host:port" with 200 and then
// relays bytes both ways unchanged, so TLS runs from the client to the service through it. Targets are
// 127.0.0.1, localhost, or the test certificate's extra name, which it sends to 127.0.0.1; it refuses any
// other request or target with 403.
class ConnectProxy : public QObject {
    Q_OBJECT

public:
    explicit ConnectProxy(QObject* parent = nullptr);

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>": what https_proxy names.
    [[nodiscard]] QString url() const;
    // The target of every tunnel opened ("127.0.0.1:4433"), in order.
    [[nodiscard]] const QList<QByteArray>& tunnels() const { return m_tunnels; }
    // Requests refused (not a CONNECT, or another host).
    [[nodiscard]] int refusals() const { return m_refusals; }

private:
    void accept();

    QTcpServer m_server;
    QList<QByteArray> m_tunnels;
    int m_refusals = 0;
};
