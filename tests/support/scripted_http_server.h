#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A plain HTTP server on 127.0.0.1 (port 0) that answers each request with bytes written by hand, so tests
// can send what no well-behaved server library would: conflicting lengths, protocol switches, answers that
// trickle, endless interim heads or trailers. It reads each request whole (head and Content-Length body),
// then plays the next script; a connection may carry several requests.
class ScriptedHttpServer : public QObject {
    Q_OBJECT

public:
    struct Script {
        QByteArray bytes;  // written at once
        QByteArray repeat; // then written again and again, every `intervalMs`, until the client goes
        int intervalMs = 0;
        bool close = false; // the server closes the connection after `bytes`
        // Played as soon as the head arrives, the body unread (with `close`, a close with the body's bytes
        // unread, which resets the connection).
        bool beforeBody = false;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    // The k-th request gets scripts[k]; later ones get the last script.
    void setScripts(QList<Script> scripts) { m_scripts = std::move(scripts); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] QString origin() const;
    // The request line ("GET /x HTTP/1.1") and header lines of every request, in order.
    [[nodiscard]] const QList<QByteArray>& requestHeads() const { return m_heads; }
    [[nodiscard]] int connectionCount() const { return m_connections; }

private:
    void serve(QTcpSocket* socket);

    QTcpServer m_server;
    QList<Script> m_scripts;
    QList<QByteArray> m_heads;
    int m_connections = 0;
};
