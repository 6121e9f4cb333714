// Protocol discovery: the service's document at "/.well-known/web-publication-protocol".

#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

namespace LaunchServiceDetail {

namespace {

QCoro::Task<DiscoveryResult> fetchAndCheck(StatePtr state, QString service) {
    ensureOpen(*state);
    const QUrl url(LaunchService::normalizeServiceUrl(service) +
                   QStringLiteral("/.well-known/web-publication-protocol"));
    NetworkUtils::ReplyPtr reply(state->httpClient.get(QNetworkRequest(url)));
    auto reading = readDocumentReply(state, reply.get(), state->limits.discovery, QStringLiteral("Discovery"),
                                     QStringLiteral("Failed to discover protocol: HTTP "));
    QByteArray body = co_await std::move(reading);
    // Decoded off the event loop: a document can be a few MiB of deeply nested JSON.
    auto decoding =
        AsyncUtils::runInWorker([body = std::move(body), type = NetworkUtils::contentType(reply.get())]() {
            return DiscoveryDocument::read(body, type);
        });
    co_return co_await std::move(decoding);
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
