#include "support/connect_proxy.h"

#include "support/fake_hosting_service.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <stdexcept>

ConnectProxy::ConnectProxy(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &ConnectProxy::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the proxy could not listen");
    }
}

QString ConnectProxy::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ConnectProxy::accept() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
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
            const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray target = words.value(1);
            const qsizetype colon = target.lastIndexOf(':');
            const QByteArray host = target.left(colon);
            const quint16 targetPort = quint16(target.mid(colon + 1).toUInt());
            if (words.value(0) != "CONNECT" || colon < 0 ||
                (host != "127.0.0.1" && host != "localhost" && host != FakeHostingService::testHostName) ||
                targetPort == 0) {
                ++m_refusals;
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            m_tunnels.append(target);
            client->setProperty("tunnel", true);
            const QByteArray early = head.mid(end + 4); // what the client sent after the CONNECT head
            auto* upstream = new QTcpSocket(client);
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, early]() {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                upstream->write(early);
                upstream->write(client->readAll());
                connect(client, &QTcpSocket::readyRead, upstream,
                        [client, upstream]() { upstream->write(client->readAll()); });
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream]() { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(upstream, &QTcpSocket::errorOccurred, client,
                    [client](QAbstractSocket::SocketError) { client->disconnectFromHost(); });
            upstream->connectToHost(QHostAddress::LocalHost, targetPort);
        });
    }
}
