#pragma once

#include "net/http_post.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// A request that is not an upload (discovery, the team list, the key request and its poll, the service's
// metadata, the runtime download), on the same client as the uploads and under the same limits, with the
// redirects its policy allows followed.
namespace HttpRequest {

enum class Redirects {
    // Followed only on the request's own scheme, host and port: for requests that carry a key or a secret.
    sameOrigin,
    // Followed anywhere but from https to plain HTTP.
    noDowngrade,
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    HttpPost::Headers headers;
    QByteArray body;
    Redirects redirects = Redirects::sameOrigin;
};

// What a refused redirect fails with (in Response::error, with no status).
[[nodiscard]] QString refusedRedirectText();

// Sends the request and follows redirects (at most a few) as its policy allows: 307 and 308 again with the
// same method and body, the others as a GET. The answer is the last one; a refused redirect, or too many,
// is a failure without a status. Connections belong to `owner`, as for HttpPost::send.
QCoro::Task<HttpPost::Response> fetch(Request request, NetworkUtils::ReadOptions options,
                                      QPointer<QObject> owner);

} // namespace HttpRequest
