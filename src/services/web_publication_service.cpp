#include "services/web_publication_service.h"

#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"
#include "utils/network_utils.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace {

// Keyed by the service text exactly as the caller passed it. Lives on the GUI thread like every caller.
QHash<QString, WebPublicationProtocol>& cache() {
    static QHash<QString, WebPublicationProtocol> entries;
    return entries;
}

std::chrono::milliseconds& timeoutSetting() {
    static std::chrono::milliseconds limit{5000};
    return limit;
}

} // namespace

void WebPublicationService::setMetadataTimeout(std::chrono::milliseconds limit) {
    timeoutSetting() = limit;
}

std::chrono::milliseconds WebPublicationService::metadataTimeout() {
    return timeoutSetting();
}

QCoro::Task<std::optional<WebPublicationProtocol>>
WebPublicationService::getProtocolMetadata(QString service) {
    if (const auto it = cache().constFind(service); it != cache().constEnd()) {
        co_return *it;
    }
    const bool hasScheme =
        service.startsWith(QLatin1String("http://")) || service.startsWith(QLatin1String("https://"));
    const QUrl url((hasScheme ? service : QStringLiteral("https://") + service) +
                   QStringLiteral("/.well-known/web-publication-protocol"));

    // A client for this one request, closed when it ends.
    auto client = std::make_unique<QNetworkAccessManager>();
    NetworkUtils::ReplyPtr reply(client->get(QNetworkRequest(url)));
    NetworkUtils::ReadOptions options;
    options.idleLimit = timeoutSetting();
    options.answerLimit = timeoutSetting();
    options.maxBodyBytes = DiscoveryDocument::maxBytes;
    auto reading = NetworkUtils::readReply(reply.get(), std::move(options));
    const NetworkUtils::ReplyRead read = co_await std::move(reading);
    const std::optional<int> status = NetworkUtils::httpStatus(reply.get());
    if (read.outcome != NetworkUtils::WaitOutcome::finished || status != 200) {
        const QString reason =
            read.outcome == NetworkUtils::WaitOutcome::timedOut   ? QStringLiteral("no answer")
            : read.outcome == NetworkUtils::WaitOutcome::tooLarge ? QStringLiteral("too large")
            : status ? QStringLiteral("status ") + QString::number(*status)
                     : reply->errorString();
        qCInfo(lcNetwork).noquote() << "No protocol metadata from" << service << "-" << reason;
        co_return std::nullopt;
    }
    std::optional<WebPublicationProtocol> protocol;
    try {
        auto decoding =
            AsyncUtils::runInWorker([body = read.body, type = NetworkUtils::contentType(reply.get())]() {
                return DiscoveryDocument::readLoosely(body, type);
            });
        protocol = co_await std::move(decoding);
    } catch (...) {
        // The form reports the missing metadata in its own words; the reason is only logged.
        qCInfo(lcNetwork).noquote() << "The protocol metadata of" << service
                                    << "cannot be read:" << currentErrorDisplayText();
        co_return std::nullopt;
    }
    cache().insert(service, *protocol);
    co_return protocol;
}

QCoro::Task<QString> WebPublicationService::getApiKeyManagementUrl(QString service) {
    auto fetching = getProtocolMetadata(service);
    const std::optional<WebPublicationProtocol> metadata = co_await std::move(fetching);
    if (metadata && !metadata->apiKeyManagementUrl.isEmpty()) {
        co_return metadata->apiKeyManagementUrl;
    }
    throw Exception(QStringLiteral("Service ") + service +
                    QStringLiteral(" does not support Master Vorn's protocol"));
}
