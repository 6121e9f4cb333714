// Protocol discovery: the service's document at "/.well-known/web-publication-protocol".

#include "services/launch_service_p.h"
#include "utils/errors.h"
#include "utils/json_utils.h"

namespace LaunchServiceDetail {

namespace {

constexpr auto supportedProtocol = "tarv/0";

QCoro::Task<DiscoveryResult> fetchAndCheck(StatePtr state, QString service) {
    ensureOpen(*state);
    const QUrl url(LaunchService::normalizeServiceUrl(service) +
                   QStringLiteral("/.well-known/web-publication-protocol"));
    NetworkUtils::ReplyPtr reply(state->httpClient.get(QNetworkRequest(url)));
    auto waiting = NetworkUtils::waitForReply(reply.get(), state->limits.discovery);
    if (co_await std::move(waiting) == NetworkUtils::WaitOutcome::timedOut) {
        throw TimeoutException(QStringLiteral("Discovery request timed out after ") +
                               NetworkUtils::secondsText(state->limits.discovery) +
                               QStringLiteral(" seconds"));
    }
    const std::optional<int> status = NetworkUtils::httpStatus(reply.get());
    if (!status) {
        throw Exception(reply->errorString());
    }
    if (*status != 200) {
        throw Exception(QStringLiteral("Failed to discover protocol: HTTP ") + QString::number(*status));
    }

    Json document;
    try {
        document = JsonUtils::decodeJson(NetworkUtils::bodyText(reply.get()));
    } catch (const VornError& error) {
        throw Exception(QStringLiteral("Failed to parse protocol discovery response: ") +
                        error.displayText());
    }

    QStringList protocols;
    if (const auto it = document.find("protocols"); it != document.end() && it->is_array()) {
        for (const Json& item : *it) {
            protocols.append(item.is_string() ? JsonUtils::toQString(item.get<std::string>())
                                              : JsonUtils::toQString(item.dump()));
        }
    }
    if (protocols.isEmpty()) {
        throw Exception(QStringLiteral("Protocols field missing or empty in discovery response"));
    }
    if (!protocols.contains(QLatin1String(supportedProtocol))) {
        throw Exception(QStringLiteral("Unknown protocols: ") + protocols.join(QStringLiteral(", ")) +
                        QStringLiteral(". Expected ") + QLatin1String(supportedProtocol));
    }
    const std::optional<QString> baseUrl = JsonUtils::optionalString(document, "url");
    if (!baseUrl || baseUrl->isEmpty()) {
        throw Exception(QStringLiteral("URL field missing or empty in discovery response"));
    }
    co_return DiscoveryResult{*baseUrl, protocols};
}

} // namespace

QCoro::Task<DiscoveryResult> discoverProtocol(StatePtr state, QString service) {
    std::optional<DiscoveryResult> result;
    QString failure;
    try {
        auto discovering = fetchAndCheck(state, service);
        result = co_await std::move(discovering);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (!result) {
        throw Exception(QStringLiteral("Protocol discovery failed: ") + failure);
    }
    co_return std::move(*result);
}

} // namespace LaunchServiceDetail

QString LaunchService::normalizeServiceUrl(const QString& service) {
    if (service.startsWith(QLatin1String("http://")) || service.startsWith(QLatin1String("https://"))) {
        return service;
    }
    return QStringLiteral("https://") + service;
}
