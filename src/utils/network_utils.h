#pragma once

#include "utils/async_utils.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Time limits, size limits and cancellation for HTTP replies, shared by every network caller: one way of
// waiting for a reply and reading its body, one way of abandoning it.
namespace NetworkUtils {

// Replies are QObjects owned by their access manager; ours are deleted with deleteLater once read.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply != nullptr) {
            reply->deleteLater();
        }
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

enum class WaitOutcome { finished, cancelled, timedOut, tooLarge };

// How often a waiting request looks at its cancellation flag.
inline constexpr std::chrono::milliseconds cancellationCheckInterval{100};

struct ReadOptions {
    using ProgressFunction = std::function<void(qint64 sent, qint64 total)>;
    // The exchange fails when no byte is sent or received for this long. A slow link that keeps moving bytes
    // is never cut off, however long the whole request takes.
    std::chrono::milliseconds idleLimit{30000};
    // Once the whole request has been sent, the answer must be complete within this long, plus a second for
    // every `minAnswerRate` bytes of it received: an answer trickled a byte at a time, or made of endless
    // interim heads, ends like one that never comes. Zero leaves the answer bounded by the idle limit only.
    std::chrono::milliseconds answerLimit{0};
    qint64 minAnswerRate = 64 * 1024;
    // The most body bytes accepted. A larger announced length, or more bytes received, ends the read at once
    // with tooLarge: the body is never held beyond the limit.
    qint64 maxBodyBytes = std::numeric_limits<qint64>::max();
    // Asked at once and every 100 ms while the reply is outstanding; true ends the wait with cancelled.
    std::function<bool()> isCancelled;
    // Bytes of the request body sent so far, of its total, as the transport reports them.
    ProgressFunction onUploadProgress;
};

struct ReplyRead {
    WaitOutcome outcome = WaitOutcome::finished;
    // For timedOut: the limit that fired.
    std::chrono::milliseconds limit{0};
    QByteArray body; // the whole body when finished; what had arrived otherwise
};

// The limits of every wait for an exchange: it ends `outcome` with timedOut when nothing moved for the idle
// limit, or when the answer took longer than its bound once the request was sent, and with cancelled when
// `isCancelled` (if given) says so, asked every 100 ms. It lives in the waiting coroutine's frame and is the
// context object of the wait's connections, so they end with the wait.
class WaitLimits : public QObject {
public:
    WaitLimits(AsyncUtils::Completer<WaitOutcome> outcome, const ReadOptions& options);
    // Starts the idle limit and the cancellation check.
    void start();
    // A byte moved either way: the idle limit starts again.
    void progressed();
    // The last byte of the request left: the answer's bound starts (once).
    void requestSent();
    // Answer bytes arrived (heads included).
    void received(qint64 bytes);
    void stop();
    // The limit that ended the wait with timedOut: the idle limit or the answer's bound.
    [[nodiscard]] std::chrono::milliseconds firedLimit() const { return m_fired; }

private:
    void checkAnswer();

    AsyncUtils::Completer<WaitOutcome> m_outcome;
    std::chrono::milliseconds m_limit;
    std::chrono::milliseconds m_answerLimit;
    qint64 m_minAnswerRate;
    std::chrono::milliseconds m_fired{0};
    QTimer m_idle;
    QTimer m_watcher;
    QTimer m_answer;
    QElapsedTimer m_sinceSent;
    qint64 m_received = 0;
    bool m_watching;
};

// The proxy a connection to `url` goes through, as the application's proxy settings say (with the system's
// configuration on: https_proxy, http_proxy, no_proxy and the desktop's settings). An HTTP proxy is used as a
// tunnel (CONNECT), so TLS runs end to end.
[[nodiscard]] QNetworkProxy proxyFor(const QUrl& url);

// Makes every request follow the system's proxy configuration; called once at start-up.
void useSystemProxies();

// Waits until `reply` finishes, reading its body as it arrives, under the options' limits (the answer's bound
// counts from the end of an upload, or from the start for a request without a body). On time-out,
// cancellation or a body over the limit the reply is aborted (that reply alone: its connection is closed,
// other requests carry on).
QCoro::Task<ReplyRead> readReply(QNetworkReply* reply, ReadOptions options);

// Aborts a reply that is still outstanding; nothing for a finished one.
void abortReply(QNetworkReply* reply);

// The HTTP status of a finished reply, or nullopt when no whole HTTP answer arrived: the connection or TLS
// failed, or the answer was cut off on the way (then its status line came, but its body is not all there).
// Either way the reply's errorString() says what happened.
[[nodiscard]] std::optional<int> httpStatus(const QNetworkReply* reply);

// Why a reply without a whole answer failed, in words for the user: the network's, or a redirect refused by
// the request's redirect policy.
[[nodiscard]] QString failureText(const QNetworkReply* reply);

// A duration as the seconds that time-out messages name: "30" for 30 s, "0.25" for 250 ms.
[[nodiscard]] QString secondsText(std::chrono::milliseconds duration);

// "Answer too large: more than 64 MiB": what a body over its limit fails with.
[[nodiscard]] QString answerTooLargeMessage(qint64 limit);

// The Content-Type of a reply, for HttpText::decode.
[[nodiscard]] QString contentType(const QNetworkReply* reply);

} // namespace NetworkUtils
