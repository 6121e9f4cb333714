/*
 * Reads HTTP replies under idle, answer-time, size and cancellation limits, and holds the smaller
 * helpers every caller shares: proxy choice, status reading and message text. `readReply` creates
 * a Completer and a `WaitLimits` in its own frame, connects the reply's signals so that they feed
 * body bytes and progress into both, and then awaits the Completer. The reply's signals, the limit
 * timers and the cancellation poll all end the wait by completing that one Completer. Afterwards
 * the timers are stopped, and a wait that did not end with `finished` is logged and its reply
 * aborted.
 */
#include "utils/network_utils.h"

#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/logging.h"

#include <QNetworkProxyFactory>
#include <QPointer>
#include <QTimer>

namespace NetworkUtils {

namespace {

// Method and address for log lines, with the query and user info left out; any operation other
// than POST is named GET.
QString describe(const QNetworkReply* reply) {
    return QString::fromLatin1(reply->operation() == QNetworkAccessManager::PostOperation ? "POST "
                                                                                          : "GET ") +
           reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

} // namespace

// Body bytes are taken out of the reply as they arrive, so its own buffer never grows, and counted against
// the limit.
QCoro::Task<ReplyRead> readReply(QNetworkReply* reply, ReadOptions options) {
    // The reply may be deleted during the wait, which ends it through `destroyed`; the guard tells
    // the code after the await whether the reply can still be described and aborted.
    QPointer<QNetworkReply> guard(reply);
    ReplyRead result;
    // With the default `maxBodyBytes` (the largest qint64) this never trips.
    const auto overLimit = [&result, &options]() { return result.body.size() > options.maxBodyBytes; };
    // A reply that has already finished gets no limits: its whole body is read at once and only
    // then checked against the size limit.
    if (reply->isFinished()) {
        result.body = reply->readAll();
        if (overLimit()) {
            result.outcome = WaitOutcome::tooLarge;
        }
        co_return result;
    }
    // Cancelled before any waiting: the reply is aborted and the result carries an empty body.
    if (options.isCancelled && options.isCancelled()) {
        abortReply(reply);
        result.outcome = WaitOutcome::cancelled;
        co_return result;
    }

    // The lambdas below capture this frame's locals by reference; each connection has `limits` as
    // its context, so the connections end when `limits` leaves scope with the frame.
    AsyncUtils::Completer<WaitOutcome> outcome;
    WaitLimits limits(outcome, options);
    // For a POST or PUT the answer's bound starts only once the upload reports its last byte sent;
    // for anything else it starts right after `start()`.
    const bool uploads = reply->operation() == QNetworkAccessManager::PostOperation ||
                         reply->operation() == QNetworkAccessManager::PutOperation;
    const auto progressed = [&limits]() { limits.progressed(); };
    // Once the outcome is decided, or the reply is closed, no more bytes are appended, so a body
    // over the limit stops growing.
    const auto takeBody = [&]() {
        if (outcome.isCompleted() || !reply->isOpen()) {
            return;
        }
        result.body.append(reply->readAll());
        if (overLimit()) {
            outcome.complete(WaitOutcome::tooLarge);
        }
    };

    // Headers have arrived, so the request has been sent. An announced Content-Length over the
    // limit ends the read before any body is taken, e.g. a 5 MiB length against a 1 MiB limit
    // gives tooLarge.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limits, [&, reply]() {
        progressed();
        limits.requestSent();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > options.maxBodyBytes) {
            outcome.complete(WaitOutcome::tooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &limits, [&]() {
        progressed();
        takeBody();
    });
    // `downloadProgress` reports running totals, so the bytes handed to `received` are the
    // difference from the last total: totals of 1000 and then 2500 count 1000 and then 1500.
    qint64 downloaded = 0;
    QObject::connect(reply, &QNetworkReply::downloadProgress, &limits, [&](qint64 received, qint64) {
        progressed();
        limits.requestSent();
        limits.received(received - downloaded);
        downloaded = received;
    });
    // The request counts as sent only when every byte of a known total has left. The caller's
    // callback is skipped while the total is unknown.
    QObject::connect(reply, &QNetworkReply::uploadProgress, &limits,
                     [&, onUpload = options.onUploadProgress](qint64 sent, qint64 total) {
                         progressed();
                         if (total > 0 && sent >= total) {
                             limits.requestSent();
                         }
                         if (onUpload && total > 0) {
                             onUpload(sent, total);
                         }
                     });
    // Whatever is still buffered is taken before the wait completes with `finished`.
    QObject::connect(reply, &QNetworkReply::finished, &limits, [&]() {
        takeBody();
        outcome.complete(WaitOutcome::finished);
    });
    // A reply deleted during the wait ends it as `finished`; the guard then keeps the code below
    // from touching it.
    QObject::connect(reply, &QObject::destroyed, &limits,
                     [outcome]() { outcome.complete(WaitOutcome::finished); });
    limits.start();
    if (!uploads) {
        limits.requestSent();
    }

    // `result.limit` stays zero unless a time limit fired.
    result.outcome = co_await outcome;
    limits.stop();
    result.limit = limits.firedLimit();
    // Time-outs and oversized bodies are logged, cancellations are not; each of them aborts a
    // reply that still exists. `result.body` keeps whatever had arrived.
    if (result.outcome != WaitOutcome::finished && guard) {
        switch (result.outcome) {
        case WaitOutcome::timedOut:
            qCInfo(lcNetwork).noquote() << describe(guard) << "had no whole answer within its limit of"
                                        << secondsText(limits.firedLimit()) + QStringLiteral(" s; abandoned");
            break;
        case WaitOutcome::tooLarge:
            qCInfo(lcNetwork).noquote()
                << describe(guard) << "answered with more than"
                << DataSize::limitText(options.maxBodyBytes) + QStringLiteral("; abandoned");
            break;
        default:
            break;
        }
        abortReply(guard);
    }
    co_return result;
}

// The rate is raised to at least 1 because `checkAnswer` divides by it. The cancellation poll is
// wired up only when an `isCancelled` function was given.
WaitLimits::WaitLimits(AsyncUtils::Completer<WaitOutcome> outcome, const ReadOptions& options)
    : m_outcome(outcome)
    , m_limit(options.idleLimit)
    , m_answerLimit(options.answerLimit)
    , m_minAnswerRate(std::max<qint64>(options.minAnswerRate, 1))
    , m_watching(static_cast<bool>(options.isCancelled)) {
    m_idle.setSingleShot(true);
    m_answer.setSingleShot(true);
    m_watcher.setInterval(cancellationCheckInterval);
    // The idle timer is single-shot and restarted on every progress; when it fires, it records the
    // idle limit as the one that ended the wait.
    connect(&m_idle, &QTimer::timeout, this, [this]() {
        if (!m_outcome.isCompleted()) {
            m_fired = m_limit;
            m_outcome.complete(WaitOutcome::timedOut);
        }
    });
    connect(&m_answer, &QTimer::timeout, this, [this]() { checkAnswer(); });
    if (m_watching) {
        // Polls the caller's flag at `cancellationCheckInterval` until `stop()`.
        connect(&m_watcher, &QTimer::timeout, this, [this, isCancelled = options.isCancelled]() {
            if (isCancelled()) {
                m_outcome.complete(WaitOutcome::cancelled);
            }
        });
    }
}

void WaitLimits::start() {
    // Starts the idle timer only; the answer's bound waits for `requestSent`.
    m_idle.start(m_limit);
    if (m_watching) {
        m_watcher.start();
    }
}

void WaitLimits::progressed() {
    // `start` on a running timer restarts it, so the idle limit counts from the latest movement.
    m_idle.start(m_limit);
}

void WaitLimits::requestSent() {
    // An answer limit of zero or less turns the bound off. After the first call `m_sinceSent` is
    // valid, so the later calls from every progress signal change nothing.
    if (m_answerLimit.count() <= 0 || m_sinceSent.isValid()) {
        return;
    }
    m_sinceSent.start();
    m_answer.start(m_answerLimit);
}

void WaitLimits::received(qint64 bytes) {
    // Running total of answer bytes; it widens the answer's bound in `checkAnswer`.
    m_received += bytes;
}

// The bound grows with what arrived, so a large answer on a slow link that keeps the minimum rate completes.
void WaitLimits::checkAnswer() {
    // With a 10000 ms limit, 131072 bytes received and a rate of 65536 bytes per second, allowed =
    // 10000 + 131072 * 1000 / 65536 = 12000 ms.
    const qint64 allowed = m_answerLimit.count() + m_received * 1000 / m_minAnswerRate;
    const qint64 elapsed = m_sinceSent.elapsed();
    // Not yet over the bound: the timer is re-armed for the rest, e.g. 1000 ms at 11000 ms
    // elapsed, and the bound is worked out again then with the bytes received by that time.
    if (elapsed < allowed) {
        m_answer.start(std::chrono::milliseconds(allowed - elapsed));
    } else if (!m_outcome.isCompleted()) {
        m_fired = m_answerLimit;
        m_outcome.complete(WaitOutcome::timedOut);
    }
}

void WaitLimits::stop() {
    // Called once the wait is over, so a late timer cannot complete the outcome or poll the flag.
    m_idle.stop();
    m_watcher.stop();
    m_answer.stop();
}

QNetworkProxy proxyFor(const QUrl& url) {
    // The first entry of a usable type wins. Default and FTP caching entries are skipped, and an
    // empty or unusable list gives a direct connection.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (QNetworkProxy proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            // A socket reaches the origin through a tunnel; a caching proxy would see the request itself.
            proxy.setType(QNetworkProxy::HttpProxy);
            return proxy;
        case QNetworkProxy::Socks5Proxy:
        case QNetworkProxy::NoProxy:
            return proxy;
        case QNetworkProxy::DefaultProxy:
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

void useSystemProxies() {
    // Sets the process-wide factory to the system's proxy settings.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void abortReply(QNetworkReply* reply) {
    // A null reply, or one that is no longer running, is left alone.
    if (reply != nullptr && reply->isRunning()) {
        reply->abort();
    }
}

std::optional<int> httpStatus(const QNetworkReply* reply) {
    // Errors below the proxy range are the connection's own (refused, closed, timed out, TLS...). A status
    // with one of them belongs to an answer whose body was cut short: reading it as complete would pass on
    // a truncated download or key as if it were whole.
    const QNetworkReply::NetworkError error = reply->error();
    // Errors at or above the proxy range (proxy, content, protocol and server errors) keep their
    // status, so a 404 answer still yields 404.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) {
        return std::nullopt;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP answer was read at all.
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

QString failureText(const QNetworkReply* reply) {
    // Qt's own text for a refused redirect is replaced with one worded for the user; every other
    // failure uses the reply's errorString().
    if (reply->error() == QNetworkReply::InsecureRedirectError) {
        return QStringLiteral("Refused a redirect that leaves the service's address or its encryption");
    }
    return reply->errorString();
}

QString secondsText(std::chrono::milliseconds duration) {
    const auto millis = duration.count();
    // Whole seconds print as integers; the rest print with up to six significant digits, e.g. 1500
    // ms gives "1.5".
    if (millis % 1000 == 0) {
        return QString::number(millis / 1000);
    }
    return QString::number(static_cast<double>(millis) / 1000.0, 'g', 6);
}

QString answerTooLargeMessage(qint64 limit) {
    // The limit is worded by `DataSize::limitText`.
    return QStringLiteral("Answer too large: more than ") + DataSize::limitText(limit);
}

QString contentType(const QNetworkReply* reply) {
    // An absent header gives an empty string.
    return reply->header(QNetworkRequest::ContentTypeHeader).toString();
}

} // namespace NetworkUtils
