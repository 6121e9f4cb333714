#include "net/http_post.h"

#include "net/http_body_writer.h"
#include "net/http_response_parser.h"
#include "net/proxy_tunnel.h"
#include "platform/socket_leftovers.h"
#include "platform/socket_tuning.h"
#include "utils/async_utils.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace HttpPost {

namespace {

// How much of the body may wait in our buffers (plain and encrypted) for the network, and how much is
// read from the device at a time.
constexpr qint64 pumpWindow = 256 * 1024;
constexpr qint64 pieceSize = 64 * 1024;
// How much of an answer the socket holds before we take it: what is not taken stays in the kernel, so a
// flood costs no more than this beyond the answer's own limit.
constexpr qint64 readWindow = 256 * 1024;
// An idle connection is used again only this soon: services close idle connections after a few seconds.
constexpr qint64 idleReuseMs = 4000;

// Connections kept open between the requests made for one owner, one list per origin. Their sockets stay
// children of the owner, so aborting the owner's sockets closes them too.
class ConnectionPool : public QObject {
public:
    explicit ConnectionPool(QObject* owner)
        : QObject(owner) {
        setObjectName(QStringLiteral("HttpPost connections"));
    }

    static ConnectionPool* of(QObject* owner) {
        auto* pool = owner->findChild<ConnectionPool*>(QStringLiteral("HttpPost connections"),
                                                       Qt::FindDirectChildrenOnly);
        return pool != nullptr ? pool : new ConnectionPool(owner);
    }

    // A connection to the origin still open and quiet, or nullptr.
    QAbstractSocket* take(const QString& origin) {
        QList<Idle>& idle = m_idle[origin];
        while (!idle.isEmpty()) {
            const Idle entry = idle.takeLast();
            if (entry.socket && entry.socket->state() == QAbstractSocket::ConnectedState &&
                entry.socket->bytesAvailable() == 0 && entry.since.elapsed() < idleReuseMs) {
                QObject::disconnect(entry.socket, nullptr, this, nullptr);
                return entry.socket;
            }
            discard(entry.socket);
        }
        return nullptr;
    }

    void put(const QString& origin, QAbstractSocket* socket) {
        QElapsedTimer since;
        since.start();
        m_idle[origin].append({socket, since});
        // A connection the service closes, or that says anything unasked, is of no further use.
        const auto drop = [this, origin, socket]() {
            QList<Idle>& idle = m_idle[origin];
            idle.removeIf([socket](const Idle& entry) { return entry.socket == socket; });
            discard(socket);
        };
        connect(socket, &QAbstractSocket::disconnected, this, drop);
        connect(socket, &QAbstractSocket::readyRead, this, drop);
    }

private:
    struct Idle {
        QPointer<QAbstractSocket> socket;
        QElapsedTimer since;
    };

    static void discard(QAbstractSocket* socket) {
        if (socket != nullptr) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }

    QHash<QString, QList<Idle>> m_idle;
};

// Where a connection leads: the origin, and the proxy it goes through, so that a change of the proxy settings
// takes a new connection.
QString originOf(const QUrl& url) {
    QString route = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + QLatin1Char(':') +
                    QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    const QNetworkProxy proxy = NetworkUtils::proxyFor(url);
    if (proxy.type() != QNetworkProxy::NoProxy) {
        route +=
            QStringLiteral(" via ") + proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    }
    return route;
}

struct Exchange {
    Response response;
    // The connection was one kept from an earlier request and failed before any byte of an answer: the
    // service closed it meanwhile, and the request may go again on a new one.
    bool stale = false;
};

// `proxyLines` are set for a request that goes to an HTTP proxy as it is (plain HTTP): its target is then in
// absolute form.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const Headers& headers,
                       const QByteArray& framing, const std::optional<QByteArray>& proxyLines) {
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
    if (proxyLines) {
        target = "http://" + host + target;
    }
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + proxyLines.value_or("");
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += framing + "\r\n";
    return head;
}

// One request on `kept` (a connection kept from an earlier request) or on a new connection.
QCoro::Task<Exchange> exchange(QByteArray method, QUrl url, const Headers& headers, BodyWriter& body,
                               const NetworkUtils::ReadOptions& options, QPointer<QObject> owner,
                               QAbstractSocket* kept, std::chrono::milliseconds continueWait) {
    using NetworkUtils::WaitOutcome;
    Exchange result;
    Response& response = result.response;
    const bool tls = url.scheme() == QLatin1String("https");
    // An HTTP proxy is spoken to here rather than by the socket, so that its answer to CONNECT has the
    // bounds of any other answer; a SOCKS proxy is left to the socket.
    const QNetworkProxy proxy = NetworkUtils::proxyFor(url);
    const bool httpProxy = proxy.type() == QNetworkProxy::HttpProxy;
    const bool tunnelled = httpProxy && tls;
    QAbstractSocket* socket = kept;
    if (socket == nullptr) {
        socket = tls ? new QSslSocket(owner.data()) : new QTcpSocket(owner.data());
        socket->setProxy(httpProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
        socket->setReadBufferSize(readWindow);
    }
    QPointer<QAbstractSocket> guard(socket);
    qint64 received = 0; // answer bytes
    // A GET without a body says nothing of one.
    const QByteArray head =
        requestHead(method, url, headers, method == "GET" && body.complete() ? QByteArray() : body.framing(),
                    httpProxy && !tls ? std::optional(ProxyTunnel::authorizationLine(proxy)) : std::nullopt);
    // While a new connection waits for the proxy's tunnel (for https through an HTTP proxy).
    bool tunnelling = false;
    ProxyTunnel::AnswerReader tunnelAnswer;
    QTimer tunnelLimit;
    tunnelLimit.setSingleShot(true);
    const std::chrono::milliseconds tunnelBound =
        options.answerLimit > std::chrono::milliseconds(0) ? options.answerLimit : options.idleLimit;
    bool tunnelTimedOut = false;
    HttpResponseParser parser(options.maxBodyBytes);
    if (method == "HEAD") {
        parser.expectNoBody();
    }
    qint64 handed = 0;   // body bytes given to the socket
    qint64 reported = 0; // body bytes reported as sent
    bool started = false;
    // A body that asks first goes once the service says "100 Continue", or after a short wait for a service
    // that never says it.
    bool released = !body.waitsForContinue();

    // Of a plain connection: an answer that a reset after a failed write left unread (a refusal at the head,
    // then a close with the body still coming). TLS records cannot be read past the socket.
    SocketLeftovers leftovers;
    AsyncUtils::Completer<WaitOutcome> outcome;
    NetworkUtils::WaitLimits limits(outcome, options);
    const auto progressed = [&limits]() { limits.progressed(); };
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
    const auto pump = [&]() {
        if (!started || !released || outcome.isCompleted()) {
            return;
        }
        while (!body.complete() && waiting() < pumpWindow) {
            const QByteArray piece = body.next(pieceSize);
            if (piece.isEmpty()) {
                break; // nothing ready yet, or the body failed
            }
            socket->write(piece);
            handed += piece.size();
        }
        if (const QString why = body.error(); !why.isEmpty()) {
            fail(why);
            return;
        }
        const qint64 sent = std::clamp<qint64>(handed - waiting(), 0, handed);
        if (body.complete() && waiting() == 0) {
            limits.requestSent();
        }
        if (sent > reported) {
            reported = sent;
            if (options.onUploadProgress) {
                const auto [done, total] = body.progress(sent);
                options.onUploadProgress(done, total);
            }
        }
    };
    const auto release = [&]() {
        if (!released) {
            released = true;
            pump();
        }
    };
    const auto begin = [&]() {
        progressed();
        started = true;
        if (!tls) {
            leftovers.keep(socket->socketDescriptor());
        }
        if (kept == nullptr) {
            SocketTuning::limitUnsentBytes(socket->socketDescriptor(), int(pumpWindow));
        }
        socket->write(head);
        if (!released) {
            QTimer::singleShot(continueWait, &limits, release);
        }
        pump();
    };
    qint64 downloaded = 0; // body bytes reported
    const auto reportDownload = [&]() {
        if (!options.onDownloadProgress || !parser.headComplete() || parser.status() != 200 ||
            parser.body().size() == downloaded) {
            return;
        }
        downloaded = parser.body().size();
        const QByteArray length = parser.header("Content-Length");
        options.onDownloadProgress(downloaded, length.isEmpty() ? -1 : length.toLongLong());
    };
    const auto openTunnel = [&]() {
        progressed();
        tunnelling = true;
        socket->write(ProxyTunnel::connectRequest(url, proxy));
        tunnelLimit.start(tunnelBound);
    };
    const auto readTunnel = [&]() {
        switch (tunnelAnswer.feed(socket->readAll())) {
        case ProxyTunnel::AnswerReader::State::head:
            break;
        case ProxyTunnel::AnswerReader::State::failed:
            fail(tunnelAnswer.error());
            break;
        case ProxyTunnel::AnswerReader::State::open: {
            tunnelling = false;
            tunnelLimit.stop();
            auto* secure = static_cast<QSslSocket*>(socket);
            // The certificate must name the service, not the proxy the socket connected to.
            secure->setPeerVerifyName(url.host());
            secure->startClientEncryption();
            break;
        }
        }
    };
    const auto digest = [&](const QByteArray& bytes) {
        received += bytes.size();
        limits.received(bytes.size());
        const HttpResponseParser::State state = parser.feed(bytes);
        reportDownload();
        switch (state) {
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
            if (parser.continued()) {
                release();
            }
            [[fallthrough]];
        case HttpResponseParser::State::body:
            // Any answer but 200 ends the exchange at its status line, its body unread, unless the caller
            // reads why it was refused.
            if (parser.headComplete() && parser.status() != 200 && !options.readsRefusals) {
                outcome.complete(WaitOutcome::finished);
            }
            break;
        }
    };
    const auto take = [&]() {
        progressed();
        if (outcome.isCompleted()) {
            return;
        }
        if (tunnelling) {
            readTunnel();
            return;
        }
        digest(socket->readAll());
    };

    QObject::connect(&tunnelLimit, &QTimer::timeout, &limits, [&]() {
        tunnelTimedOut = true;
        outcome.complete(WaitOutcome::timedOut);
    });
    if (tunnelled && kept == nullptr) {
        QObject::connect(socket, &QAbstractSocket::connected, &limits, openTunnel);
    }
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
    body.setWake(&limits, pump);
    QObject::connect(socket, &QAbstractSocket::disconnected, &limits, [&]() {
        take();
        if (!tls && !outcome.isCompleted()) {
            digest(leftovers.take(readWindow));
        }
        if (tunnelling) {
            fail(QStringLiteral("The proxy closed the connection before the tunnel opened"));
        } else if (!outcome.isCompleted()) {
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
    QObject::connect(
        socket, &QAbstractSocket::stateChanged, &limits, [&](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState && !started) {
                QTimer::singleShot(0, &limits, [&]() { fail(QStringLiteral("The connection was closed")); });
            }
        });
    QObject::connect(socket, &QObject::destroyed, &limits,
                     [&]() { fail(QStringLiteral("The connection was closed")); });
    limits.start();
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (kept != nullptr) {
        begin();
    } else if (httpProxy) {
        socket->connectToHost(proxy.hostName(), proxy.port());
    } else if (tls) {
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(url.host(), port);
    } else {
        socket->connectToHost(url.host(), port);
    }

    response.outcome = co_await outcome;
    leftovers.release();
    limits.stop();
    tunnelLimit.stop();
    body.setWake(nullptr, {});
    response.bodyIncomplete = !body.complete();
    if (response.bodyIncomplete) {
        body.abandon();
    }
    response.bodyWithheld = handed == 0;
    result.stale = kept != nullptr && received == 0 && response.outcome == WaitOutcome::finished &&
                   !(options.isCancelled && options.isCancelled());
    if (parser.headComplete()) {
        response.status = parser.status();
        response.contentType = parser.header("Content-Type");
        response.location = parser.header("Location");
        response.headers = parser.headers();
    }
    if (response.outcome == WaitOutcome::finished && parser.state() == HttpResponseParser::State::done) {
        response.body = parser.body();
        response.error.clear();
    } else if (response.outcome == WaitOutcome::finished && response.error.isEmpty() && !response.status) {
        response.error = QStringLiteral("The connection was closed");
    }
    if (response.outcome == WaitOutcome::timedOut) {
        response.limit = tunnelTimedOut ? tunnelBound : limits.firedLimit();
        qCInfo(lcNetwork).noquote() << method << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                    << "had no whole answer within its limit of"
                                    << NetworkUtils::secondsText(response.limit) << "s; abandoned";
    }
    if (guard) {
        QObject::disconnect(guard, nullptr, &limits, nullptr);
        if (response.outcome == WaitOutcome::finished && response.error.isEmpty() && body.complete() &&
            parser.reusable() && guard->state() == QAbstractSocket::ConnectedState && owner) {
            ConnectionPool::of(owner)->put(originOf(url), guard);
        } else {
            // The exchange is abandoned, or the connection cannot carry another request.
            guard->abort();
            guard->deleteLater();
        }
    }
    co_return result;
}

// Why a request cannot go at all: an unknown scheme, or the launch cancelled already.
std::optional<Response> refusedAtOnce(const QUrl& url, const NetworkUtils::ReadOptions& options) {
    Response response;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        response.error = QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme());
        return response;
    }
    if (options.isCancelled && options.isCancelled()) {
        response.outcome = NetworkUtils::WaitOutcome::cancelled;
        return response;
    }
    return std::nullopt;
}

QCoro::Task<Response> run(QByteArray method, QUrl url, Headers headers, std::shared_ptr<QIODevice> body,
                          NetworkUtils::ReadOptions options, QPointer<QObject> owner) {
    if (std::optional<Response> refused = refusedAtOnce(url, options)) {
        co_return std::move(*refused);
    }
    const qint64 start = body->pos();
    QAbstractSocket* kept = owner ? ConnectionPool::of(owner)->take(originOf(url)) : nullptr;
    if (kept != nullptr) {
        LengthBodyWriter writer(body);
        auto reusing = exchange(method, url, headers, writer, options, owner, kept, {});
        Exchange first = co_await std::move(reusing);
        if (!first.stale || !body->seek(start)) {
            co_return std::move(first.response);
        }
        qCInfo(lcNetwork) << "A kept connection was closed by the service; sending again on a new one";
    }
    LengthBodyWriter writer(body);
    auto sending = exchange(method, url, headers, writer, options, owner, nullptr, {});
    Exchange fresh = co_await std::move(sending);
    co_return std::move(fresh.response);
}

} // namespace

QCoro::Task<Response> send(QUrl url, Headers headers, std::shared_ptr<QIODevice> body,
                           NetworkUtils::ReadOptions options, QPointer<QObject> owner) {
    return run("POST", std::move(url), std::move(headers), std::move(body), std::move(options),
               std::move(owner));
}

QCoro::Task<Response> request(QByteArray method, QUrl url, Headers headers, QByteArray body,
                              NetworkUtils::ReadOptions options, QPointer<QObject> owner) {
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    return run(std::move(method), std::move(url), std::move(headers), std::move(buffer), std::move(options),
               std::move(owner));
}

QCoro::Task<Response> sendStreamed(QUrl url, Headers headers, std::shared_ptr<StreamedBody> body,
                                   qint64 inputTotal, NetworkUtils::ReadOptions options,
                                   QPointer<QObject> owner, std::chrono::milliseconds continueWait) {
    ChunkedBodyWriter writer(body, inputTotal);
    if (std::optional<Response> refused = refusedAtOnce(url, options)) {
        writer.abandon();
        co_return std::move(*refused);
    }
    // Always a new connection: a body that cannot be read twice cannot go again if a kept one turns out
    // to be closed.
    auto sending = exchange("POST", url, headers, writer, options, owner, nullptr, continueWait);
    Exchange fresh = co_await std::move(sending);
    co_return std::move(fresh.response);
}

void abortAll(QObject* owner) {
    const auto sockets = owner->findChildren<QAbstractSocket*>(Qt::FindDirectChildrenOnly);
    for (QAbstractSocket* socket : sockets) {
        socket->abort();
    }
}

} // namespace HttpPost
