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
    NetworkUtils::ReadOptions options;
    options.idleLimit = state->limits.discovery;
    options.maxBodyBytes = state->limits.documentBytes;
    auto reading = NetworkUtils::readReply(reply.get(), std::move(options));
    const NetworkUtils::ReplyRead read = co_await std::move(reading);
    if (read.outcome == NetworkUtils::WaitOutcome::timedOut) {
        throw TimeoutException(QStringLiteral("Discovery request timed out after ") +
                               NetworkUtils::secondsText(state->limits.discovery) +
                               QStringLiteral(" seconds"));
    }
    if (read.outcome == NetworkUtils::WaitOutcome::tooLarge) {
        throw Exception(NetworkUtils::answerTooLargeMessage(state->limits.documentBytes));
    }
    const std::optional<int> status = NetworkUtils::httpStatus(reply.get());
    if (!status) {
        throw Exception(reply->errorString());
    }
    if (*status != 200) {
        throw Exception(QStringLiteral("Failed to discover protocol: HTTP ") + QString::number(*status));
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw Exception(reply->errorString()); // the body was cut off
    }
    // Decoded off the event loop: a document can be a few MiB of deeply nested JSON.
    auto decoding =
        AsyncUtils::runInWorker([body = read.body, type = NetworkUtils::contentType(reply.get())]() {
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
