/*
 * A hand-driven HTTP server: for each complete request on a connection it writes the next scripted
 * bytes, and it can close the connection or keep sending more. Accepted sockets belong to this
 * object and delete themselves on disconnect. serve gathers bytes until a head and its
 * Content-Length body are whole. It takes them off the buffer, records the head, picks the script
 * by how many heads came before, and plays it. Unfinished bytes wait in a "pending" property on
 * the socket between readyRead calls.
 */
#include "support/scripted_http_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            // Owning the socket ties its life to the server's, unless it disconnects first.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("the scripted HTTP server could not listen");
    }
}

QString ScriptedHttpServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ScriptedHttpServer::serve(QTcpSocket* socket) {
    // Bytes of the request under way are kept on the socket until it is whole.
    QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
    for (;;) {
        const qsizetype headEnd = pending.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            break;
        }
        const QByteArray head = pending.left(headEnd);
        qint64 length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // The last Content-Length line wins, and the header name is matched without regard
                // to case; 15 is the length of "content-length:".
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // Picked by how many requests came before, across all connections; with three scripts, the
        // fifth request gets scripts[2].
        const Script script = m_scripts.value(std::min<qsizetype>(m_heads.size(), m_scripts.size() - 1));
        if (script.beforeBody) {
            // With beforeBody the length shrinks to the body bytes already here, so the script
            // plays as soon as the head is whole.
            length = std::min<qint64>(length, pending.size() - headEnd - 4);
        }
        if (pending.size() < headEnd + 4 + length) {
            break;
        }
        pending.remove(0, headEnd + 4 + length);
        m_heads.append(head);
        socket->write(script.bytes);
        if (script.close) {
            socket->disconnectFromHost();
            // Bytes still in pending are dropped together with the connection.
            return;
        }
        if (!script.repeat.isEmpty()) {
            auto* timer = new QTimer(socket);
            // The repeat runs until the socket leaves the connected state; the timer is the
            // socket's child, so it ends with the socket.
            connect(timer, &QTimer::timeout, socket, [socket, repeat = script.repeat]() {
                if (socket->state() == QAbstractSocket::ConnectedState) {
                    socket->write(repeat);
                }
            });
            timer->start(script.intervalMs);
        }
    }
    socket->setProperty("pending", pending);
}
