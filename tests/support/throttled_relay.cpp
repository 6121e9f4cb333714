#include "support/throttled_relay.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <stdexcept>
#include <sys/socket.h>

namespace {

constexpr int tickMs = 20;
// What a client socket may hold unread here; beyond it the kernel's buffers fill and the client waits.
constexpr qint64 clientBuffer = 64 * 1024;

} // namespace

ThrottledRelay::ThrottledRelay(quint16 targetPort, QObject* parent)
    : QObject(parent)
    , m_target(targetPort) {
    connect(&m_server, &QTcpServer::newConnection, this, &ThrottledRelay::accept);
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the throttled relay could not listen");
    }
    // A small receive window for every connection accepted (inherited from the listening socket): otherwise
    // the kernel would take megabytes from a client at once and the client would see no slow link at all.
    const int window = 16 * 1024;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    connect(&m_ticker, &QTimer::timeout, this, &ThrottledRelay::tick);
    m_ticker.start(tickMs);
}

ThrottledRelay::~ThrottledRelay() {
    for (Link& link : m_links) {
        close(link);
    }
}

void ThrottledRelay::accept() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        ++m_connections;
        client->setReadBufferSize(clientBuffer);
        auto* upstream = new QTcpSocket(this);
        client->setParent(this);
        m_links.push_back(Link{client, upstream});
        Link* link = &m_links.back();
        // Answers go back at once; an end on either side ends the link.
        connect(upstream, &QTcpSocket::readyRead, client, [link]() {
            if (link->client) {
                link->client->write(link->upstream->readAll());
            }
        });
        const auto end = [this, link]() { close(*link); };
        connect(upstream, &QTcpSocket::disconnected, this, end);
        connect(client, &QTcpSocket::disconnected, this, end);
        connect(client, &QTcpSocket::readyRead, this, [this]() {
            if (!m_rate) {
                tick(); // full speed: relay as soon as bytes arrive
            }
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
    }
}

void ThrottledRelay::tick() {
    for (Link& link : m_links) {
        if (!link.client || !link.upstream || link.upstream->state() != QAbstractSocket::ConnectedState) {
            continue;
        }
        qint64 budget = link.client->bytesAvailable();
        if (m_rate) {
            budget = std::min(budget, *m_rate * tickMs / 1000);
        }
        if (budget <= 0) {
            continue;
        }
        const QByteArray bytes = link.client->read(budget);
        m_relayed += bytes.size();
        link.upstream->write(bytes);
    }
}

void ThrottledRelay::close(Link& link) {
    if (link.client) {
        link.client->disconnectFromHost();
        link.client->deleteLater();
    }
    if (link.upstream) {
        link.upstream->disconnectFromHost();
        link.upstream->deleteLater();
    }
}
