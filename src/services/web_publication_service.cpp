/*
 * Finds a publication service's protocol metadata. It builds the well-known address from the
 * service text, fetches it with limits on time and size, and decodes the body on a worker thread.
 * A successful result is cached under the service text for the rest of the process. A failure is
 * only logged and never cached, so the next call fetches again. The timeout is a process-wide
 * setting read at each fetch. `getApiKeyManagementUrl` builds on the lookup and throws when there
 * is no metadata or no management address.
 */
#include "services/web_publication_service.h"

#include "utils/async_utils.h"
#include "utils/errors.h"
#include "net/http_request.h"
#include "utils/logging.h"

#include <QHash>

namespace {

// Keyed by the service text exactly as the caller passed it. Lives on the GUI thread like every caller.
QHash<QString, WebPublicationProtocol>& cache() {
    static QHash<QString, WebPublicationProtocol> entries;
    return entries;
}

// Default 5000 ms; a change applies only to fetches started after it.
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
    // A cached entry answers at once, without any network request.
    if (const auto it = cache().constFind(service); it != cache().constEnd()) {
        co_return *it;
    }
    const bool hasScheme =
        service.startsWith(QLatin1String("http://")) || service.startsWith(QLatin1String("https://"));
    const QUrl url((hasScheme ? service : QStringLiteral("https://") + service) +
                   QStringLiteral("/.well-known/web-publication-protocol"));

    // Connections for this one request, closed when it ends.
    QObject connections;
    NetworkUtils::ReadOptions options;
    // The same limit caps both the silence between reads and the wait for the whole answer.
    options.idleLimit = timeoutSetting();
    options.answerLimit = timeoutSetting();
    options.maxBodyBytes = DiscoveryDocument::maxBytes;
    auto fetching = HttpRequest::fetch({.url = url, .redirects = HttpRequest::Redirects::noDowngrade},
                                       std::move(options), &connections);
    const HttpPost::Response read = co_await std::move(fetching);
    // A timeout, a body over the size cap, any error text or any status other than 200 gives no
    // metadata. The logged reason is the first that matches, in that order, and a missing status
    // shows as "status 0".
    if (read.outcome != NetworkUtils::WaitOutcome::finished || read.status != 200 || !read.error.isEmpty()) {
        const QString reason =
            read.outcome == NetworkUtils::WaitOutcome::timedOut   ? QStringLiteral("no answer")
            : read.outcome == NetworkUtils::WaitOutcome::tooLarge ? QStringLiteral("too large")
            : !read.error.isEmpty()                               ? read.error
                                    : QStringLiteral("status ") + QString::number(read.status.value_or(0));
        qCInfo(lcNetwork).noquote() << "No protocol metadata from" << service << "-" << reason;
        co_return std::nullopt;
    }
    std::optional<WebPublicationProtocol> protocol;
    try {
        auto decoding =
            AsyncUtils::runInWorker([body = read.body, type = QString::fromLatin1(read.contentType)]() {
                return DiscoveryDocument::readLoosely(body, type);
            });
        protocol = co_await std::move(decoding);
    } catch (...) {
        // The form reports the missing metadata in its own words; the reason is only logged.
        qCInfo(lcNetwork).noquote() << "The protocol metadata of" << service
                                    << "cannot be read:" << currentErrorDisplayText();
        co_return std::nullopt;
    }
    // Reached only when decoding did not throw.
    cache().insert(service, *protocol);
    co_return protocol;
}

QCoro::Task<QString> WebPublicationService::getApiKeyManagementUrl(QString service) {
    auto fetching = getProtocolMetadata(service);
    const std::optional<WebPublicationProtocol> metadata = co_await std::move(fetching);
    // An empty management address is treated like missing metadata and ends in the exception
    // below.
    if (metadata && !metadata->apiKeyManagementUrl.isEmpty()) {
        co_return metadata->apiKeyManagementUrl;
    }
    throw Exception(QStringLiteral("Service ") + service +
                    QStringLiteral(" does not support Master Vorn's protocol"));
}
