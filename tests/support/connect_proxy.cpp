#include "support/connect_proxy.h"

#include "support/fake_hosting_service.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

ConnectProxy::ConnectProxy(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &ConnectProxy::accept);
    // Port 0 lets the system pick a free port, which port() reads back from the server; a failed
    // listen throws so a test never gets a proxy without a port.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the proxy could not listen");
    }
}

QString ConnectProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ConnectProxy::accept() {
    // One newConnection signal can stand for several queued connections, so the loop takes every
    // pending connection until none is left.
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        // Making the proxy the parent ties each client to the proxy's lifetime, and deleteLater on
        // disconnect frees it sooner.
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client]() {
            if (client->property("tunnel").toBool()) {
                return; // relayed by the tunnel's own connection
            }
            QByteArray head = client->property("head").toByteArray() + client->readAll();
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                client->setProperty("head", head);
                return;
            }
            // The blank line was found, so "\r\n" occurs and the request line is everything before
            // its first occurrence.
            const QByteArray requestLine = head.left(head.indexOf("\r\n"));
            const QList<QByteArray> words = requestLine.split(' ');
            const bool absolute = words.value(0) != "CONNECT" && words.value(1).startsWith("http://");
            // An absolute target's authority, or CONNECT's.
            QByteArray target = words.value(1);
            if (absolute) {
                target = target.mid(7);
                target = target.left(target.indexOf('/'));
            }
            const qsizetype colon = target.lastIndexOf(':');
            const QByteArray host = target.left(colon);
            const quint16 targetPort = quint16(target.mid(colon + 1).toUInt());
            // A request that is neither CONNECT nor absolute form, a target without a colon, an
            // unknown host or port 0 each count one refusal and get a 403 without any upstream
            // connection.
            if ((words.value(0) != "CONNECT" && !absolute) || colon < 0 ||
                (host != "127.0.0.1" && host != "localhost" && host != FakeHostingService::testHostName) ||
                targetPort == 0) {
                ++m_refusals;
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            // The flag is set before anything is relayed, so every later readyRead on this client
            // returns at once in the handler above.
            client->setProperty("tunnel", true);
            // This reply sends no blank line after the status line, so every flooded line that
            // follows reads to the client as one more header; no upstream is opened.
            if (!absolute && m_answer == Answer::endlessHead) {
                m_tunnels.append(target);
                client->write("HTTP/1.1 200 Connection established\r\n");
                sendEndlessHead(client);
                return;
            }
            (absolute ? m_forwarded : m_tunnels).append(absolute ? requestLine : target);
            // What goes to the service first: the request itself, or what the client sent after CONNECT.
            const QByteArray early = absolute ? head : head.mid(end + 4);
            // The upstream socket is a child of the client, so it is deleted together with the
            // client.
            auto* upstream = new QTcpSocket(client);
            // The 200 is sent only once the service accepts the connection; if connecting fails,
            // errorOccurred closes the client without it. Bytes that arrive before this point stay
            // in the client's buffer and are sent after `early`, before the forwarding handler is
            // installed.
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, early, absolute]() {
                if (!absolute) {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                }
                upstream->write(early);
                upstream->write(client->readAll());
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream]() { upstream->write(client->readAll()); });
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream]() { client->write(upstream->readAll()); });
            // Closing either side closes the other, so the end of a tunnel is seen at both ends.
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::errorOccurred, client,
                    [client](QAbstractSocket::SocketError) { client->disconnectFromHost(); });
            upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        });
    }
}

void ConnectProxy::sendEndlessHead(QTcpSocket* client) {
    // Each line is 10 + 90 + 2 = 102 bytes.
    static const QByteArray line = "X-Filler: " + QByteArray(90, 'f') + "\r\n";
    // Parented to the client, the timer stops when the client is deleted.
    auto* timer = new QTimer(client);
    timer->setInterval(m_lineIntervalMs);
    connect(timer, &QTimer::timeout, client, [this, client]() {
        // Flooding, it keeps about a MiB waiting for the client: as fast as the client takes it.
        const int lines = m_lineIntervalMs > 0 ? 1 : 4096;
        // Nothing is written while more than 1 MiB is still queued, so the flood grows only as
        // fast as the client reads.
        if (client->bytesToWrite() > 1024 * 1024) {
            return;
        }
        for (int k = 0; k < lines; ++k) {
            client->write(line);
        }
        m_headBytes += qint64(lines) * line.size();
    });
    timer->start();
}
