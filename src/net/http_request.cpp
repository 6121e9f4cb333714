/*
 * Follows redirects for one request. Each pass sends the current request through
 * HttpPost::request. A finished answer with a redirect status and a Location is resolved against
 * the current URL and checked by allowed, and the request is then rewritten and sent again. The
 * loop ends on the first answer that is not a followable redirect. It also ends on a refused
 * target, or once maxRedirects have been followed; those two end as a failure with no status.
 */
#include "net/http_request.h"

#include "utils/logging.h"

namespace HttpRequest {

namespace {

constexpr int maxRedirects = 10;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool allowed(const QUrl& from, const QUrl& to, Redirects policy) {
    const QString scheme = to.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return false;
    }
    if (from.scheme() == QLatin1String("https") && scheme == QLatin1String("http")) {
        return false;
    }
    if (policy == Redirects::noDowngrade) {
        return true;
    }
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == from.scheme() && to.host() == from.host() &&
           to.port(defaultPort) == from.port(defaultPort) && to.userInfo().isEmpty();
}

} // namespace

QString refusedRedirectText() {
    return QStringLiteral("Refused a redirect that leaves the service's address or its encryption");
}

QCoro::Task<HttpPost::Response> fetch(Request request, NetworkUtils::ReadOptions options,
                                      QPointer<QObject> owner) {
    for (int redirects = 0;; ++redirects) {
        auto sending =
            HttpPost::request(request.method, request.url, request.headers, request.body, options, owner);
        HttpPost::Response response = co_await std::move(sending);
        if (response.outcome != NetworkUtils::WaitOutcome::finished || !response.status ||
            !isRedirect(*response.status) || response.location.isEmpty()) {
            co_return response;
        }
        // A relative Location such as /next resolves against the URL just requested, which changes
        // with each redirect followed.
        const QUrl target = request.url.resolved(QUrl::fromEncoded(response.location));
        if (!target.isValid() || !allowed(request.url, target, request.redirects)) {
            qCInfo(lcNetwork).noquote()
                << "Refused a redirect from" << request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                << "to" << target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
            response.status.reset();
            response.error = refusedRedirectText();
            co_return response;
        }
        // This check comes after the target is allowed. With redirects counted from 0, ten
        // redirects are followed and the eleventh answer fails even when its target is acceptable.
        if (redirects == maxRedirects) {
            response.status.reset();
            response.error = QStringLiteral("Too many redirects");
            co_return response;
        }
        // 301, 302 and 303 go on as a GET without a body; the headers are kept unchanged.
        if (*response.status != 307 && *response.status != 308) {
            request.method = "GET";
            request.body.clear();
        }
        request.url = target;
    }
}

} // namespace HttpRequest
