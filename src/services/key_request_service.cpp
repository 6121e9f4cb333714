/*
 * Opens a key request by POSTing a gzip-compressed CBOR map naming this client, decodes the answer
 * on a worker thread, then polls the returned path with GETs carrying the secret until the key
 * arrives. The public methods only forward to free coroutines that take the shared State, so those
 * coroutines keep it alive after the object is gone. cancelRequest sets a flag, aborts every
 * socket parented to `polls` and wakes every pending pause. dispose additionally marks the state
 * closed and aborts `requests`. Only the two time-out messages lead to another poll.
 */
#include "services/key_request_service.h"

#include "protocol/cbor_writer.h"
#include "protocol/envelope.h"
#include "services/launch_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "net/http_request.h"
#include "net/http_text.h"

#include <QCborMap>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <vector>

// Shared through a shared_ptr between the service object and every coroutine it starts.
struct KeyRequestService::State {
    Limits limits;
    // `cancelled` is reset at the start of each requestAndAwaitKey. `closed` is never reset: once
    // set, every entry point fails in ensureOpen.
    bool cancelled = false;
    bool closed = false;
    // The sockets of key requests and of polls, apart: cancelling ends the polls and nothing else.
    QObject requests;
    QObject polls;
    // Waits between polls; a cancellation ends them.
    std::vector<AsyncUtils::Completer<bool>> pauses;
};

namespace {

using StatePtr = std::shared_ptr<KeyRequestService::State>;

const QString cancelledMessage = QStringLiteral("Request cancelled");
// isPollTimeout compares messages against these two constants, so a retry happens only when one of
// them is thrown as it stands.
const QString pollTimeoutMessage = QStringLiteral("Poll timeout - user may not have approved yet");
const QString requestTimeoutMessage = QStringLiteral("Request timeout - please try again");

void ensureOpen(const KeyRequestService::State& state) {
    if (state.closed) {
        throw StateError(QStringLiteral("The key request service was disposed"));
    }
}

// Keys 5 to 8 of the answer: a text, "" when absent; any other type fails the request.
QString answerText(const QCborMap& answer, qint64 key) {
    // An absent key yields "". For keys 5 to 7 that "" is then rejected as a missing required
    // field.
    if (!answer.contains(key)) {
        return {};
    }
    const QCborValue value = answer.value(key);
    if (!value.isString()) {
        throw TypeError(QStringLiteral("Expected a text under key %1 of the answer").arg(key));
    }
    return value.toString();
}

// The body is the gzip of a one-entry map {1: clientName()}. The idle limit and the answer limit
// are both the request limit, so with the defaults the whole request ends within 30 seconds.
QCoro::Task<KeyRequestResponse> sendKeyRequest(StatePtr state, QString serviceUrl) {
    ensureOpen(*state);
    CborItem::Map fields;
    fields.emplace_back(1, KeyRequestService::clientName());
    const QByteArray body = Envelope::gzip(CborItem::map(std::move(fields)).encode());
    NetworkUtils::ReadOptions options;
    options.idleLimit = state->limits.request;
    options.answerLimit = state->limits.request;
    options.maxBodyBytes = state->limits.answerBytes;
    auto sending = HttpRequest::fetch(
        {.method = "POST",
         .url = QUrl(serviceUrl + QStringLiteral("/api/0/request-key")),
         .headers = {{"Content-Type", Envelope::contentType}, {"Accept", Envelope::contentType}},
         .body = body,
         .redirects = HttpRequest::Redirects::sameOrigin},
        std::move(options), &state->requests);
    HttpPost::Response read = co_await std::move(sending);
    if (read.outcome == NetworkUtils::WaitOutcome::timedOut) {
        throw TimeoutException(QStringLiteral("No answer within ") + NetworkUtils::secondsText(read.limit) +
                               QStringLiteral(" seconds"));
    }
    if (read.outcome == NetworkUtils::WaitOutcome::tooLarge) {
        throw Exception(NetworkUtils::answerTooLargeMessage(state->limits.answerBytes));
    }
    // Once dispose has aborted the request, the abort surfaces as an error; it is reported as
    // "Request cancelled" rather than in the network's words.
    if (!read.status || !read.error.isEmpty()) {
        throw Exception(state->closed ? cancelledMessage : read.error);
    }
    if (*read.status != 200) {
        throw Exception(QStringLiteral("Request failed: ") + QString::number(*read.status));
    }
    // The answer size limit is passed to the decoder as well, so a small compressed answer cannot
    // unpack without bound.
    auto decoding =
        AsyncUtils::runInWorker([body = std::move(read.body), limit = state->limits.answerBytes]() {
            return Envelope::decodeAnswer(body, limit);
        });
    const QCborMap answer = co_await std::move(decoding);
    // Key 1 is the success flag. On failure, the texts under key 2 are joined, e.g. ["a","b"]
    // gives "Request failed: a, b".
    if (!Envelope::readBool(answer, 1)) {
        throw Exception(QStringLiteral("Request failed: ") +
                        Envelope::parseCborStringList(answer, 2).join(QStringLiteral(", ")));
    }
    KeyRequestResponse response{answerText(answer, 5), answerText(answer, 6), answerText(answer, 7),
                                answerText(answer, 8), serviceUrl};
    if (response.approvalUrl.isEmpty() || response.pollPath.isEmpty() || response.secret.isEmpty()) {
        throw Exception(QStringLiteral("Invalid response: missing required fields"));
    }
    co_return response;
}

// Every failure, time-outs included, becomes a plain Exception with the prefix. For example,
// status 500 gives "Failed to request key: Request failed: 500".
QCoro::Task<KeyRequestResponse> requestKey(StatePtr state, QString service) {
    std::optional<KeyRequestResponse> response;
    QString failure;
    try {
        auto sending = sendKeyRequest(state, LaunchService::normalizeServiceUrl(service));
        response = co_await std::move(sending);
    } catch (...) {
        failure = currentErrorDisplayText();
    }
    if (!response) {
        throw Exception(QStringLiteral("Failed to request key: ") + failure);
    }
    co_return std::move(*response);
}

QCoro::Task<QString> awaitKey(StatePtr state, KeyRequestResponse request) {
    ensureOpen(*state);
    // The secret as a URI component: "&", "=" and "+" in it must reach the service as they are.
    const QString encodedSecret = QString::fromLatin1(QUrl::toPercentEncoding(request.secret));
    const QUrl url = KeyRequestService::pollUrl(request);
    NetworkUtils::ReadOptions options;
    options.idleLimit = state->limits.poll;
    options.answerLimit = state->limits.poll;
    options.maxBodyBytes = state->limits.answerBytes;
    // The secret goes to the service's own origin and nowhere else.
    auto polling = HttpRequest::fetch({.url = url, .redirects = HttpRequest::Redirects::sameOrigin},
                                      std::move(options), &state->polls);
    const HttpPost::Response read = co_await std::move(polling);
    const NetworkUtils::WaitOutcome outcome = read.outcome;
    // A non-empty error hides the status, so such replies are reported through the network's text
    // below rather than the status switch.
    const std::optional<int> status = read.error.isEmpty() ? read.status : std::nullopt;
    if (outcome == NetworkUtils::WaitOutcome::finished && status == 200) {
        co_return HttpText::decode(read.body, QString::fromLatin1(read.contentType));
    }
    if (outcome == NetworkUtils::WaitOutcome::tooLarge) {
        throw Exception(NetworkUtils::answerTooLargeMessage(state->limits.answerBytes));
    }
    // This check comes before the time-out check, so a poll aborted by cancelRequest reads as
    // cancelled rather than as any other failure.
    if (state->cancelled) {
        throw Exception(cancelledMessage);
    }
    if (outcome == NetworkUtils::WaitOutcome::timedOut) {
        throw Exception(pollTimeoutMessage);
    }
    if (!status) {
        // The network's words may quote the address; the secret in it is not for display.
        QString reason = read.error;
        // Replacing an empty text would insert "…" between every character, hence the guard. Both
        // the percent-encoded and the raw forms are replaced, since the address may be quoted
        // either way.
        if (!request.secret.isEmpty()) {
            reason.replace(encodedSecret, QStringLiteral("…"));
            reason.replace(request.secret, QStringLiteral("…"));
        }
        throw Exception(reason);
    }
    switch (*status) {
    case 404:
        throw Exception(QStringLiteral("Key request not found or expired"));
    case 401:
        throw Exception(QStringLiteral("Invalid secret"));
    case 408:
        throw Exception(requestTimeoutMessage);
    default:
        throw Exception(QStringLiteral("Failed to get key: ") + QString::number(*status));
    }
}

// Waits between polls; ends early when the exchange is cancelled.
QCoro::Task<> pause(StatePtr state, std::chrono::milliseconds delay) {
    // The completer is registered so cancelRequest can wake it before the timer fires. The timer
    // is local, so it dies with this coroutine.
    const AsyncUtils::Completer<bool> wake;
    state->pauses.push_back(wake);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer, [wake]() { wake.complete(true); });
    timer.start(delay);
    co_await wake;
    auto& pauses = state->pauses;
    // Completers are matched by handle identity, so only this pause's entry is removed.
    pauses.erase(std::remove_if(pauses.begin(), pauses.end(),
                                [&wake](const auto& other) { return other.isSameHandle(wake); }),
                 pauses.end());
}

// Matches by exact message. This means a 408 answer counts as a time-out and is retried too.
bool isPollTimeout(const std::exception& error) {
    const auto* ours = dynamic_cast<const Exception*>(&error);
    return ours != nullptr &&
           (ours->message() == pollTimeoutMessage || ours->message() == requestTimeoutMessage);
}

QCoro::Task<QString> requestAndAwaitKey(StatePtr state, KeyRequestService::ApprovalCallback onApprovalUrl,
                                        QString service) {
    ensureOpen(*state);
    // Resetting here means a cancel issued before this exchange does not end it.
    state->cancelled = false;
    std::optional<KeyRequestResponse> response;
    std::exception_ptr failure;
    try {
        auto requesting = requestKey(state, service);
        response = co_await std::move(requesting);
    } catch (...) {
        failure = std::current_exception();
    }
    // cancelRequest does not abort the key request, so a cancel made during it takes effect only
    // once that request has ended. At that point it wins over the request's own failure.
    if (state->cancelled) {
        throw Exception(cancelledMessage);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Called once, only after the service accepted the request.
    if (onApprovalUrl) {
        onApprovalUrl(response->approvalUrl, response->requestId);
    }

    // `attempt` counts polls, so with the defaults there are at most 30 polls and 29 pauses of 2
    // seconds between them.
    for (int attempt = 1;; ++attempt) {
        if (state->cancelled) {
            throw Exception(cancelledMessage);
        }
        std::optional<QString> key;
        std::exception_ptr pollFailure;
        bool timedOut = false;
        try {
            auto polling = awaitKey(state, *response);
            key = co_await std::move(polling);
        } catch (const std::exception& error) {
            timedOut = isPollTimeout(error);
            pollFailure = std::current_exception();
        } catch (...) {
            pollFailure = std::current_exception();
        }
        if (key) {
            co_return std::move(*key);
        }
        if (state->cancelled) {
            throw Exception(cancelledMessage);
        }
        // Any failure other than a time-out, or a time-out on the last attempt, is rethrown as it
        // came.
        if (!timedOut || attempt >= state->limits.pollAttempts) {
            std::rethrow_exception(pollFailure);
        }
        auto pausing = pause(state, state->limits.retryDelay);
        co_await std::move(pausing);
    }
}

} // namespace

QUrl KeyRequestService::pollUrl(const KeyRequestResponse& request) {
    // Built as a URL, not by joining texts: a poll path such as "@host:port/x" or "//host/x" stays a path on
    // the service's own origin instead of naming another host.
    QUrl url(request.serviceUrl);
    QString path = request.pollPath;
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    QString base = url.path(QUrl::FullyEncoded);
    if (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // The base is taken fully encoded and the joined path is parsed tolerantly, so escapes already
    // present in either part are kept.
    url.setPath(base + path, QUrl::TolerantMode);
    url.setQuery(QStringLiteral("secret=") + QString::fromLatin1(QUrl::toPercentEncoding(request.secret)));
    url.setFragment({});
    return url;
}

KeyRequestService::KeyRequestService()
    : m_state(std::make_shared<State>()) {}

KeyRequestService::~KeyRequestService() {
    dispose();
}

void KeyRequestService::setLimits(Limits limits) {
    m_state->limits = limits;
}

KeyRequestService::Limits KeyRequestService::limits() const {
    return m_state->limits;
}

QCoro::Task<KeyRequestResponse> KeyRequestService::requestKey(QString service) {
    return ::requestKey(m_state, std::move(service));
}

QCoro::Task<QString> KeyRequestService::awaitKey(KeyRequestResponse request) {
    return ::awaitKey(m_state, std::move(request));
}

QCoro::Task<QString> KeyRequestService::requestAndAwaitKey(ApprovalCallback onApprovalUrl, QString service) {
    return ::requestAndAwaitKey(m_state, std::move(onApprovalUrl), std::move(service));
}

void KeyRequestService::cancelRequest() {
    m_state->cancelled = true;
    // Only polls are aborted here; a key request in flight runs to its end.
    HttpPost::abortAll(&m_state->polls);
    // The vector is copied first, because each woken pause erases its own entry from `pauses`.
    const std::vector<AsyncUtils::Completer<bool>> pauses = m_state->pauses;
    for (const auto& pause : pauses) {
        pause.complete(true);
    }
}

bool KeyRequestService::isCancelled() const {
    return m_state->cancelled;
}

void KeyRequestService::dispose() {
    // Repeated calls do nothing. The destructor also calls this, so an explicit dispose followed
    // by destruction is harmless.
    if (m_state->closed) {
        return;
    }
    m_state->closed = true;
    // A poll still in flight would run on for up to 30 attempts with nobody to take its key: stop it too.
    cancelRequest();
    // Aborted after cancelRequest has set `closed`, so sendKeyRequest reports the abort as
    // "Request cancelled".
    HttpPost::abortAll(&m_state->requests);
}

QString KeyRequestService::clientName() {
    return QStringLiteral("Master Vorn on ") + QSysInfo::machineHostName();
}
