/*
 * Sends one HTTP/1.1 POST over a TCP or TLS socket and awaits the answer as a coroutine. send
 * writes a request head built here, then streams the body from a device in pieces, so only about
 * pumpWindow bytes wait at a time. Socket signals drive lambdas that pump the body, feed the
 * response parser and settle one shared completion, which the wait limits can also settle. After
 * the wait the socket is aborted and deleted. abortAll aborts the sockets an owner still holds.
 */
#include "utils/http_post.h"

#include "platform/socket_tuning.h"
#include "utils/async_utils.h"
#include "utils/http_response_parser.h"
#include "utils/logging.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace HttpPost {

namespace {

// How much of the body may wait in our buffers (plain and encrypted) for the network, and how much is
// read from the device at a time.
constexpr qint64 pumpWindow = 256 * 1024;
constexpr qint64 pieceSize = 64 * 1024;

// An empty path becomes "/". The port goes into Host only when it differs from the scheme's
// default: port 8443 over https adds ":8443", but 443 adds nothing.
QByteArray requestHead(const QUrl& url, const Headers& headers, qint64 bodySize) {
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']'; // an IPv6 address
    }
    const bool tls = url.scheme() == QLatin1String("https");
    if (url.port() != -1 && url.port() != (tls ? 443 : 80)) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray head = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // Connection: close lets the server end the exchange by closing, which the disconnect handler
    // treats as a possible end of the answer.
    head += "Content-Length: " + QByteArray::number(bodySize) + "\r\nConnection: close\r\n\r\n";
    return head;
}

} // namespace

QCoro::Task<Response> send(QUrl url, Headers headers, std::shared_ptr<QIODevice> body,
                           NetworkUtils::ReadOptions options, QPointer<QObject> owner) {
    using NetworkUtils::WaitOutcome;
    Response response;
    const bool tls = url.scheme() == QLatin1String("https");
    if (!tls && url.scheme() != QLatin1String("http")) {
        response.error = QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme());
        co_return response;
    }
    if (options.isCancelled && options.isCancelled()) {
        response.outcome = WaitOutcome::cancelled;
        co_return response;
    }
    // The socket is a child of owner so that abortAll can find it; guard tells whether it was
    // deleted before the wait ends.
    QAbstractSocket* socket = tls ? new QSslSocket(owner.data()) : new QTcpSocket(owner.data());
    QPointer<QAbstractSocket> guard(socket);
    // Only the bytes from the device's current position to its end are sent and declared in
    // Content-Length.
    const qint64 bodySize = body->size() - body->pos();
    const QByteArray head = requestHead(url, headers, bodySize);
    HttpResponseParser parser(options.maxBodyBytes);
    qint64 handed = 0;   // body bytes given to the socket
    qint64 reported = 0; // body bytes reported as sent
    bool started = false;

    AsyncUtils::Completer<WaitOutcome> outcome;
    NetworkUtils::WaitLimits limits(outcome, options.idleLimit, options.isCancelled);
    const auto progressed = [&limits]() { limits.progressed(); };
    // Keeps only the first reason given, so a later, secondary failure does not hide the cause.
    const auto fail = [&](const QString& why) {
        if (!outcome.isCompleted() && response.error.isEmpty()) {
            response.error = why;
        }
        outcome.complete(WaitOutcome::finished);
    };
    // What waits in our buffers for the network: plain bytes, and for TLS the encrypted ones.
    const auto waiting = [&]() {
        qint64 bytes = socket->bytesToWrite();
        if (tls) {
            bytes += static_cast<QSslSocket*>(socket)->encryptedBytesToWrite();
        }
        return bytes;
    };
    // Refills the socket until about pumpWindow bytes wait, so the body is read piece by piece
    // rather than whole. Sent bytes are those handed over minus those still waiting: 300 KiB
    // handed with 200 KiB waiting reports 100 KiB.
    const auto pump = [&]() {
        if (!started || outcome.isCompleted()) {
            return;
        }
        while (handed < bodySize && waiting() < pumpWindow) {
            const QByteArray piece = body->read(std::min(pieceSize, bodySize - handed));
            // An empty read before bodySize bytes were handed means the device ended early or
            // failed.
            if (piece.isEmpty()) {
                fail(QStringLiteral("Cannot read the request body: ") + body->errorString());
                return;
            }
            socket->write(piece);
            handed += piece.size();
        }
        // Clamped because waiting() also counts the head's bytes, which would make early results
        // negative.
        const qint64 sent = std::clamp<qint64>(handed - waiting(), 0, bodySize);
        if (sent > reported) {
            reported = sent;
            if (options.onUploadProgress) {
                options.onUploadProgress(sent, bodySize);
            }
        }
    };
    const auto begin = [&]() {
        progressed();
        // started gates pump, so no body byte is queued before the head, and only once connected
        // or, for TLS, encrypted.
        started = true;
        SocketTuning::limitUnsentBytes(socket->socketDescriptor(), int(pumpWindow));
        socket->write(head);
        pump();
    };
    const auto take = [&]() {
        progressed();
        if (outcome.isCompleted()) {
            return;
        }
        // Each read is fed to the parser, and its state decides whether the answer is done, too
        // large or broken.
        switch (parser.feed(socket->readAll())) {
        case HttpResponseParser::State::done:
            outcome.complete(WaitOutcome::finished);
            break;
        case HttpResponseParser::State::tooLarge:
            outcome.complete(WaitOutcome::tooLarge);
            break;
        case HttpResponseParser::State::failed:
            fail(parser.error());
            break;
        case HttpResponseParser::State::head:
        case HttpResponseParser::State::body:
            // Any answer but 200 ends the exchange at its status line: its body is not read.
            if (parser.headComplete() && parser.status() != 200) {
                outcome.complete(WaitOutcome::finished);
            }
            break;
        }
    };

    if (tls) {
        auto* secure = static_cast<QSslSocket*>(socket);
        QObject::connect(secure, &QSslSocket::encrypted, &limits, begin);
        QObject::connect(secure, &QSslSocket::encryptedBytesWritten, &limits, [&](qint64) {
            progressed();
            pump();
        });
    } else {
        QObject::connect(socket, &QAbstractSocket::connected, &limits, begin);
        QObject::connect(socket, &QAbstractSocket::bytesWritten, &limits, [&](qint64) {
            progressed();
            pump();
        });
    }
    QObject::connect(socket, &QAbstractSocket::readyRead, &limits, take);
    // Bytes still buffered are fed first; then parser.end decides whether what arrived before the
    // close was a whole answer.
    QObject::connect(socket, &QAbstractSocket::disconnected, &limits, [&]() {
        take();
        if (!outcome.isCompleted()) {
            if (parser.end() == HttpResponseParser::State::done) {
                outcome.complete(WaitOutcome::finished);
            } else {
                fail(parser.error());
            }
        }
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &limits,
                     [&](QAbstractSocket::SocketError error) {
                         // A close is handled when the socket says it disconnected: the answer may be whole.
                         if (error != QAbstractSocket::RemoteHostClosedError) {
                             fail(socket->errorString());
                         }
                     });
    // Aborted while it looked up the host or connected, a socket says neither disconnected nor an error: the
    // wait would last until the idle limit. Told after the event, so that an error said with it wins.
    QObject::connect(socket, &QAbstractSocket::stateChanged, &limits, [&](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState && !started) {
            QTimer::singleShot(0, &limits, [&]() { fail(QStringLiteral("The connection was closed")); });
        }
    });
    // If the owner deletes the socket, the wait ends at once instead of lasting until the idle
    // limit.
    QObject::connect(socket, &QObject::destroyed, &limits,
                     [&]() { fail(QStringLiteral("The connection was closed")); });
    limits.start();
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (tls) {
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
    } else {
        socket->connectToHost(url.host(), port);
    }

    response.outcome = co_await outcome;
    limits.stop();
    // A status is reported even when no body was read, as when a non-200 answer ended the exchange
    // at its head.
    if (parser.headComplete()) {
        response.status = parser.status();
    }
    if (response.outcome == WaitOutcome::finished && parser.state() == HttpResponseParser::State::done) {
        response.body = parser.body();
        response.error.clear();
    } else if (response.outcome == WaitOutcome::finished && response.error.isEmpty() && !response.status) {
        response.error = QStringLiteral("The connection was closed");
    }
    if (response.outcome == WaitOutcome::timedOut) {
        qCInfo(lcNetwork).noquote() << "POST" << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                    << "made no progress for" << NetworkUtils::secondsText(limits.idleLimit())
                                    << "s; abandoned";
    }
    // guard is null when the socket was already deleted. Disconnecting first keeps abort from
    // running the lambdas, whose captured locals end with this coroutine.
    if (guard) {
        // Done either way: the answer is read, or the exchange is abandoned.
        QObject::disconnect(guard, nullptr, &limits, nullptr);
        guard->abort();
        guard->deleteLater();
    }
    co_return response;
}

void abortAll(QObject* owner) {
    // Only direct children are taken, matching how send parents its sockets to owner.
    const auto sockets = owner->findChildren<QAbstractSocket*>(Qt::FindDirectChildrenOnly);
    for (QAbstractSocket* socket : sockets) {
        socket->abort();
    }
}

} // namespace HttpPost
