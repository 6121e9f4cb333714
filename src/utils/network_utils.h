#pragma once

#include <QNetworkReply>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Time limits and cancellation for HTTP replies, shared by every network caller: one way of waiting for a
// reply, one way of abandoning it.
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

enum class WaitOutcome { finished, cancelled, timedOut };

// How often a waiting request looks at its cancellation flag.
inline constexpr std::chrono::milliseconds cancellationCheckInterval{100};

// Waits until `reply` finishes, for at most `limit`. When `isCancelled` is given it is asked at once and then
// every 100 ms while the reply is outstanding; a true answer ends the wait. On time-out or cancellation the
// reply is aborted (that reply alone: its connection is closed, other requests carry on).
QCoro::Task<WaitOutcome> waitForReply(QNetworkReply* reply, std::chrono::milliseconds limit,
                                      std::function<bool()> isCancelled = {});

// Aborts a reply that is still outstanding; nothing for a finished one.
void abortReply(QNetworkReply* reply);

// The HTTP status of a finished reply, or nullopt when no HTTP answer arrived (network or TLS failure).
[[nodiscard]] std::optional<int> httpStatus(const QNetworkReply* reply);

// A duration as the seconds that time-out messages name: "30" for 30 s, "0.25" for 250 ms.
[[nodiscard]] QString secondsText(std::chrono::milliseconds duration);

// The body of a finished reply decoded as text: the charset its Content-Type names, UTF-8 for a JSON media
// type without one, Latin-1 otherwise.
[[nodiscard]] QString bodyText(QNetworkReply* reply);

} // namespace NetworkUtils
