#pragma once

#include "net/network_utils.h"
#include "net/streamed_body.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

// One HTTP/1.1 POST, its body read from a device only as fast as the network takes
// it. QNetworkAccessManager cannot do this over TLS: it encrypts a whole body into memory as fast as it can
// read it, so a large body costs its size in memory and its upload progress reaches the end long before the
// bytes have left, which makes a time limit without progress fire on any slow uplink. Here at most a few
// hundred KiB wait in our buffers, and progress counts the bytes that left them.
namespace HttpPost {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

struct Response {
    NetworkUtils::WaitOutcome outcome = NetworkUtils::WaitOutcome::finished;
    // A status line arrived (for any status but 200, the exchange ends there, without the body, unless the
    // options read refusals).
    std::optional<int> status;
    QByteArray body;
    // Every field of the answer's head, in order.
    Headers headers;
    // Of the answer's head: what a caller decodes the body by, and where a redirect points.
    QByteArray contentType;
    QByteArray location;
    // Why the exchange failed when it finished without a complete answer: the network's, the TLS layer's or
    // the answer's own fault.
    QString error;
    // For timedOut: the limit that fired (the idle limit, or the answer's bound once the request was sent).
    std::chrono::milliseconds limit{0};
    // No byte of the body left before the exchange ended: an answer that came first refused it unseen.
    bool bodyWithheld = false;
    // The exchange ended before the whole body was handed to the network.
    bool bodyIncomplete = false;
};

// Sends `body` (open for reading, read from its current position to its end) with `headers` besides Host and
// Content-Length, under the limits and the cancellation check of `options`; `options.onUploadProgress`
// follows the body bytes that left for the network. Connections go through the proxy that the application's
// settings give (a tunnel for TLS) and are kept for the owner's next request to the same origin, so the
// requests of a launch share one TLS handshake. Sockets are children of `owner`, so aborting the owner's
// sockets ends its requests and closes its kept connections.
QCoro::Task<Response> send(QUrl url, Headers headers, std::shared_ptr<QIODevice> body,
                           NetworkUtils::ReadOptions options, QPointer<QObject> owner);

// The same exchange with another method and a body held in memory (none for a GET): for the small requests
// (discovery, team list, key request and poll) and for downloads, which follow `options.onDownloadProgress`.
QCoro::Task<Response> request(QByteArray method, QUrl url, Headers headers, QByteArray body,
                              NetworkUtils::ReadOptions options, QPointer<QObject> owner);

// Sends `body` as it is written, framed by the chunked transfer coding, after "Expect: 100-continue": its
// first byte goes when the service answers "100 Continue", or after `continueWait` if it says nothing (a
// service that refuses the coding answers 411 or 417 instead, with bodyWithheld set when nothing of the body
// had left). Always on a new connection. `options.onUploadProgress` follows the body's input (`inputTotal`
// in all, by StreamedBody::markInput) whose bytes left for the network. An exchange that ends before the
// body abandons it, which releases its writer.
QCoro::Task<Response> sendStreamed(QUrl url, Headers headers, std::shared_ptr<StreamedBody> body,
                                   qint64 inputTotal, NetworkUtils::ReadOptions options,
                                   QPointer<QObject> owner, std::chrono::milliseconds continueWait);

// Aborts every request under way whose socket is a child of `owner`.
void abortAll(QObject* owner);

} // namespace HttpPost
