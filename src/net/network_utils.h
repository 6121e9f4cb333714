#pragma once

#include "utils/async_utils.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Time limits, size limits and cancellation for HTTP exchanges, shared by every network caller, and the proxy
// a connection goes through.
namespace NetworkUtils {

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
    // Whether an answer other than 200 is read to its end (within maxBodyBytes): for services that say in
    // the body why they refused. Otherwise the exchange ends at such an answer's status line.
    bool readsRefusals = false;
    // Asked at once and every 100 ms while the reply is outstanding; true ends the wait with cancelled.
    std::function<bool()> isCancelled;
    // Bytes of the request body sent so far, of its total, as the transport reports them.
    ProgressFunction onUploadProgress;
    // Body bytes of a 200 answer received so far, of the length it announced (-1 without one).
    ProgressFunction onDownloadProgress;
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
// configuration on: https_proxy, http_proxy, all_proxy, no_proxy, then the desktop's settings; never the
// uppercase HTTP_PROXY). Through an HTTP proxy https goes in a tunnel (CONNECT), so TLS runs end to end,
// and plain HTTP as a request in absolute form (many proxies allow CONNECT to port 443 only).
[[nodiscard]] QNetworkProxy proxyFor(const QUrl& url);

// Makes every request follow the system's proxy configuration; called once at start-up.
void useSystemProxies();

// A duration as the seconds that time-out messages name: "30" for 30 s, "0.25" for 250 ms.
[[nodiscard]] QString secondsText(std::chrono::milliseconds duration);

// "Answer too large: more than 64 MiB": what a body over its limit fails with.
[[nodiscard]] QString answerTooLargeMessage(qint64 limit);

} // namespace NetworkUtils
