#include "utils/network_utils.h"

#include "utils/async_utils.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

namespace NetworkUtils {

QCoro::Task<WaitOutcome> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit,
                                      std::function<bool()> isCancelled) {
    QPointer<QNetworkReply> guard(reply);
    if (reply->isFinished()) {
        co_return WaitOutcome::finished;
    }
    if (isCancelled && isCancelled()) {
        abortReply(reply);
        co_return WaitOutcome::cancelled;
    }

    AsyncUtils::Completer<WaitOutcome> outcome;
    // The timers live in this frame, so the connections end with the wait whatever happens to the reply.
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QTimer watcher;
    watcher.setInterval(cancellationCheckInterval);
    QObject::connect(reply, &QNetworkReply::finished, &limitTimer,
                     [outcome]() { outcome.complete(WaitOutcome::finished); });
    QObject::connect(reply, &QObject::destroyed, &limitTimer,
                     [outcome]() { outcome.complete(WaitOutcome::finished); });
    QObject::connect(&limitTimer, &QTimer::timeout, &limitTimer,
                     [outcome]() { outcome.complete(WaitOutcome::timedOut); });
    if (isCancelled) {
        QObject::connect(&watcher, &QTimer::timeout, &watcher, [outcome, isCancelled]() {
            if (isCancelled()) {
                outcome.complete(WaitOutcome::cancelled);
            }
        });
        watcher.start();
    }
    limitTimer.start(limit);

    const WaitOutcome result = co_await outcome;
    limitTimer.stop();
    watcher.stop();
    if (result != WaitOutcome::finished && guard) {
        abortReply(guard);
    }
    co_return result;
}

void abortReply(QNetworkReply* reply) {
    if (reply != nullptr && reply->isRunning()) {
        reply->abort();
    }
}

std::optional<int> httpStatus(const QNetworkReply* reply) {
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

QString bodyText(QNetworkReply* reply) {
    const QByteArray body = reply->readAll();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QStringList params = contentType.split(QLatin1Char(';'));
    const QString mediaType = params.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QString param = params[i].trimmed();
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString charset = param.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) &&
                charset.endsWith(QLatin1Char('"'))) {
                charset = charset.mid(1, charset.size() - 2);
            }
            QStringDecoder decoder(charset.toLatin1().constData());
            if (decoder.isValid()) {
                return decoder.decode(body);
            }
        }
    }
    const bool json =
        mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
    return json ? QString::fromUtf8(body) : QString::fromLatin1(body);
}

} // namespace NetworkUtils
