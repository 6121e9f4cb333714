#include "services/web_publication_service.h"

#include "utils/errors.h"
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

WebPublicationProtocol WebPublicationProtocol::fromJson(const Json& document) {
    WebPublicationProtocol protocol;
    if (const auto it = document.find("protocols"); it != document.end() && it->is_array()) {
        for (const Json& item : *it) {
            protocol.protocols.append(item.is_string() ? JsonUtils::toQString(item.get<std::string>())
                                                       : JsonUtils::toQString(item.dump()));
        }
    }
    protocol.url = JsonUtils::optionalString(document, "url");
    protocol.apiKeyManagementUrl =
        JsonUtils::optionalString(document, "apiKeyManagementUrl").value_or(QString());
    return protocol;
}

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
    auto waiting = NetworkUtils::waitForReply(reply.get(), timeoutSetting());
    const NetworkUtils::WaitOutcome outcome = co_await std::move(waiting);
    if (outcome != NetworkUtils::WaitOutcome::finished || NetworkUtils::httpStatus(reply.get()) != 200) {
        co_return std::nullopt;
    }
    try {
        WebPublicationProtocol protocol =
            WebPublicationProtocol::fromJson(JsonUtils::decodeJson(NetworkUtils::bodyText(reply.get())));
        cache().insert(service, protocol);
        co_return protocol;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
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
