#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// An accepted key request: where the user approves it, and how to poll for the key.
struct KeyRequestResponse {
    QString approvalUrl; // answer key 5
    QString pollPath;    // answer key 6, appended to serviceUrl
    QString secret;      // answer key 7, sent with every poll
    QString requestId;   // answer key 8, "" when absent
    QString serviceUrl;  // the normalized service address the request went to
};

// Gets an API key through the browser: asks the service to open a key request (an envelope POST to
// "/api/0/request-key"), then polls it with plain GETs until the user has approved it and the key arrives.
// One instance per settings form (or command-line run).
//
// Running coroutines hold the service's shared state, not the object, so destroying the service while a
// request is in flight is safe.
class KeyRequestService {
public:
    // The time limits and retries. Tests shorten them.
    struct Limits {
        std::chrono::milliseconds request{30000};   // the key request
        std::chrono::milliseconds poll{90000};      // each poll
        std::chrono::milliseconds retryDelay{2000}; // between polls that timed out
        int pollAttempts = 30;                      // polls in all
        // The answer of the key request and of each poll, as received and once decompressed.
        qint64 answerBytes = qint64(4) * 1024 * 1024;
    };

    // Called once the request was accepted, with the approval URL and the request id ("" when none).
    using ApprovalCallback = std::function<void(const QString& approvalUrl, const QString& requestId)>;

    KeyRequestService();
    ~KeyRequestService();
    KeyRequestService(const KeyRequestService&) = delete;
    KeyRequestService& operator=(const KeyRequestService&) = delete;

    void setLimits(Limits limits);
    [[nodiscard]] Limits limits() const;

    // Opens a key request at the service (a domain, or an address with http:// or https://). Every failure is
    // an Exception "Failed to request key: " + the inner display text.
    QCoro::Task<KeyRequestResponse> requestKey(QString service);
    // One poll; yields the key. Fails with "Key request not found or expired" (404), "Invalid secret" (401),
    // "Request timeout - please try again" (408), "Failed to get key: " + status, "Poll timeout - user may
    // not have approved yet" (no answer in time), "Request cancelled", or the network's error.
    QCoro::Task<QString> awaitKey(KeyRequestResponse request);
    // The address polled for the key: the poll path on the service's own origin, the secret in the query.
    [[nodiscard]] static QUrl pollUrl(const KeyRequestResponse& request);
    // The whole exchange: the request, then polls until the key arrives. Only the two time-outs lead to
    // another poll, after the retry delay, up to the attempt limit.
    QCoro::Task<QString> requestAndAwaitKey(ApprovalCallback onApprovalUrl, QString service);

    // Stops the current exchange: a poll in flight is aborted at once, a wait between polls ends, and the
    // exchange fails with "Request cancelled". The key request itself runs to its end; its outcome is
    // dropped.
    void cancelRequest();
    [[nodiscard]] bool isCancelled() const;
    // Cancels whatever runs and closes the HTTP client; nothing is sent afterwards.
    void dispose();

    // "Master Vorn on " + this computer's network host name: how the request names us to the user.
    [[nodiscard]] static QString clientName();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
