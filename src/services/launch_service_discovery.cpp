// Protocol discovery: the service's document at "/.well-known/web-publication-protocol".

#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

namespace LaunchServiceDetail {

namespace {

// The API key goes to the base URL with every request: it may leave TLS only when the user chose plain HTTP
// for the service.
void checkBaseUrlSecurity(const QUrl& serviceUrl, const QString& baseUrl) {
    const QString scheme = QUrl(baseUrl).scheme().toLower();
    if (scheme == QLatin1String("https") ||
        (scheme == QLatin1String("http") && serviceUrl.scheme() == scheme)) {
        return;
    }
    if (scheme == QLatin1String("http")) {
        throw Exception(
            QStringLiteral("The service at %1 names a plain HTTP base URL (%2); refused, so that the "
                           "API key is never sent unencrypted")
                .arg(serviceUrl.toString(QUrl::RemoveUserInfo), baseUrl));
    }
    throw Exception(QStringLiteral("The base URL %1 is neither https:// nor http://").arg(baseUrl));
}

QCoro::Task<DiscoveryResult> fetchAndCheck(StatePtr state, QString service) {
    ensureOpen(*state);
    const QUrl serviceUrl(LaunchService::normalizeServiceUrl(service));
    const QUrl url(serviceUrl.toString() + QStringLiteral("/.well-known/web-publication-protocol"));
    // A redirect may not leave https.
    auto fetching = fetchDocument(state, {.url = url, .redirects = HttpRequest::Redirects::noDowngrade},
                                  state->limits.discovery, QStringLiteral("Discovery"),
                                  QStringLiteral("Failed to discover protocol: HTTP "));
    HttpPost::Response answer = co_await std::move(fetching);
    // Decoded off the event loop: a document can be a few MiB of deeply nested JSON.
    auto decoding = AsyncUtils::runInWorker(
        [body = std::move(answer.body), type = QString::fromLatin1(answer.contentType)]() {
            return DiscoveryDocument::read(body, type);
        });
    DiscoveryResult result = co_await std::move(decoding);
    checkBaseUrlSecurity(serviceUrl, result.baseUrl);
    co_return result;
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
