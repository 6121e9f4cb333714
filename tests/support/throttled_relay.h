#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <list>
#include <optional>

class QTcpSocket;

// A TCP relay on 127.0.0.1 (port 0) in front of a local server that reads what clients send at a set pace,
// or not at all: a slow or stalled uplink, as a client sees it. Bytes are relayed unchanged (TLS passes
// through), answers travel back at full speed. A client that writes faster than the pace fills the
// socket buffers and then waits, exactly as on a slow network.
class ThrottledRelay : public QObject {
    Q_OBJECT

public:
    explicit ThrottledRelay(quint16 targetPort, QObject* parent = nullptr);
    ~ThrottledRelay() override;

    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // Bytes per second read from each client; 0 stops reading (a stall); nullopt relays at full speed.
    void setRate(std::optional<qint64> bytesPerSecond) { m_rate = bytesPerSecond; }
    // Bytes relayed from clients so far.
    [[nodiscard]] qint64 relayedBytes() const { return m_relayed; }
    // Client connections accepted so far (each a TCP and, for HTTPS, a TLS handshake).
    [[nodiscard]] int connectionCount() const { return m_connections; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
    };
    void accept();
    void tick();
    void close(Link& link);

    QTcpServer m_server;
    quint16 m_target;
    std::list<Link> m_links;
    std::optional<qint64> m_rate;
    QTimer m_ticker;
    qint64 m_relayed = 0;
    int m_connections = 0;
};
