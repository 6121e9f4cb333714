#include "utils/network_utils.h"

#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/logging.h"

#include <QPointer>
#include <QTimer>

namespace NetworkUtils {

namespace {

QString describe(const QNetworkReply* reply) {
    return QString::fromLatin1(reply->operation() == QNetworkAccessManager::PostOperation ? "POST "
                                                                                          : "GET ") +
           reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
}

} // namespace

// Body bytes are taken out of the reply as they arrive, so its own buffer never grows, and counted against
// the limit.
QCoro::Task<ReplyRead> readReply(QNetworkReply* reply, ReadOptions options) {
    QPointer<QNetworkReply> guard(reply);
    ReplyRead result;
    const auto overLimit = [&result, &options]() { return result.body.size() > options.maxBodyBytes; };
    if (reply->isFinished()) {
        result.body = reply->readAll();
        if (overLimit()) {
            result.outcome = WaitOutcome::tooLarge;
        }
        co_return result;
    }
    if (options.isCancelled && options.isCancelled()) {
        abortReply(reply);
        result.outcome = WaitOutcome::cancelled;
        co_return result;
    }

    AsyncUtils::Completer<WaitOutcome> outcome;
    WaitLimits limits(outcome, options.idleLimit, options.isCancelled);
    const auto progressed = [&limits]() { limits.progressed(); };
    const auto takeBody = [&]() {
        if (outcome.isCompleted() || !reply->isOpen()) {
            return;
        }
        result.body.append(reply->readAll());
        if (overLimit()) {
            outcome.complete(WaitOutcome::tooLarge);
        }
    };

    QObject::connect(reply, &QNetworkReply::metaDataChanged, &limits, [&, reply]() {
        progressed();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > options.maxBodyBytes) {
            outcome.complete(WaitOutcome::tooLarge);
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &limits, [&]() {
        progressed();
        takeBody();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &limits,
                     [&](qint64, qint64) { progressed(); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &limits,
                     [&, onUpload = options.onUploadProgress](qint64 sent, qint64 total) {
                         progressed();
                         if (onUpload && total > 0) {
                             onUpload(sent, total);
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, &limits, [&]() {
        takeBody();
        outcome.complete(WaitOutcome::finished);
    });
    QObject::connect(reply, &QObject::destroyed, &limits,
                     [outcome]() { outcome.complete(WaitOutcome::finished); });
    limits.start();

    result.outcome = co_await outcome;
    limits.stop();
    if (result.outcome != WaitOutcome::finished && guard) {
        switch (result.outcome) {
        case WaitOutcome::timedOut:
            qCInfo(lcNetwork).noquote() << describe(guard) << "made no progress for"
                                        << secondsText(limits.idleLimit()) + QStringLiteral(" s; abandoned");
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

WaitLimits::WaitLimits(AsyncUtils::Completer<WaitOutcome> outcome, std::chrono::milliseconds idleLimit,
                       std::function<bool()> isCancelled)
    : m_limit(idleLimit)
    , m_watching(static_cast<bool>(isCancelled)) {
    m_idle.setSingleShot(true);
    m_watcher.setInterval(cancellationCheckInterval);
    connect(&m_idle, &QTimer::timeout, this, [outcome]() { outcome.complete(WaitOutcome::timedOut); });
    if (m_watching) {
        connect(&m_watcher, &QTimer::timeout, this, [outcome, isCancelled = std::move(isCancelled)]() {
            if (isCancelled()) {
                outcome.complete(WaitOutcome::cancelled);
            }
        });
    }
}

void WaitLimits::start() {
    m_idle.start(m_limit);
    if (m_watching) {
        m_watcher.start();
    }
}

void WaitLimits::progressed() {
    m_idle.start(m_limit);
}

void WaitLimits::stop() {
    m_idle.stop();
    m_watcher.stop();
}

void abortReply(QNetworkReply* reply) {
    if (reply != nullptr && reply->isRunning()) {
        reply->abort();
    }
}

std::optional<int> httpStatus(const QNetworkReply* reply) {
    // Errors below the proxy range are the connection's own (refused, closed, timed out, TLS...). A status
    // with one of them belongs to an answer whose body was cut short: reading it as complete would pass on
    // a truncated download or key as if it were whole.
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) {
        return std::nullopt;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return std::nullopt;
    }
    return status.toInt();
}

QString secondsText(std::chrono::milliseconds duration) {
    const auto millis = duration.count();
    if (millis % 1000 == 0) {
        return QString::number(millis / 1000);
    }
    return QString::number(static_cast<double>(millis) / 1000.0, 'g', 6);
}

QString answerTooLargeMessage(qint64 limit) {
    return QStringLiteral("Answer too large: more than ") + DataSize::limitText(limit);
}

QString contentType(const QNetworkReply* reply) {
    return reply->header(QNetworkRequest::ContentTypeHeader).toString();
}

} // namespace NetworkUtils
