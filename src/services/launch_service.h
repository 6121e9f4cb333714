#pragma once

#include "models/launch_figures.h"
#include "models/launch_step.h"
#include "models/project.h"
#include "models/team.h"
#include "net/network_utils.h"
#include "protocol/bundle.h"
#include "protocol/cbor_writer.h"
#include "protocol/discovery_document.h"
#include "protocol/envelope.h"

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// Answers of the protocol operations, read from a status-200 answer map.
struct SuggestResponse {
    int statusCode = 200;
    bool bundlePresent = false;
    QStringList missingParts;
    QStringList errors, warnings, infos;
};

struct UploadResponse {
    bool success = false;
    QByteArray bundleHash;
    QStringList missingParts;
    QStringList errors, warnings, infos;
};

struct FinalizeResponse {
    bool success = false;
    QStringList errors, warnings, infos;
};

// An answer envelope together with its HTTP status.
struct ApiAnswer {
    QCborMap map;
    int statusCode = 200;
};

// The web publication protocol's client: discovery, the team list, the envelope requests (suggest, bundle,
// missing parts, finalize) and the scan of a launch directory into a bundle. The Launcher's jobs share one;
// its requests reuse connections and are stopped by launch key: a request filed under a launch's key stops
// within 100 ms once that launch is cancelled.
//
// Running coroutines hold the service's shared state, never the object itself, so destroying the service
// while a request is in flight is safe (the request then ends on its own).
class LaunchService {
public:
    using StepCallback = std::function<void(LaunchStep)>;
    using TeamSelectionCallback = std::function<QCoro::Task<TeamSelectionResult>(TeamListResponse)>;
    using LogCallback = std::function<void(const QString&)>;
    // How far an upload has come: `done` of `total` content bytes.
    using ProgressCallback = std::function<void(qint64 done, qint64 total)>;
    // What a launch sent and published, handed over once when it ends (failed or not).
    using FiguresCallback = std::function<void(const LaunchFigures&)>;

    // The limits of the service's requests. Tests shorten them. A time limit is the longest time without
    // progress (no byte sent or received), not the time of the whole request: a slow link that keeps moving
    // never times out, a stalled one does.
    struct Limits {
        std::chrono::milliseconds request{30000};
        // Once a request is sent, its whole answer must arrive within this long (plus a second for every
        // `minAnswerRate` bytes received), however steadily bytes trickle in.
        std::chrono::milliseconds answer{30000};
        qint64 minAnswerRate = 64 * 1024;
        std::chrono::milliseconds discovery{30000};
        std::chrono::milliseconds teamList{30000};
        // Envelope answers: the body, and separately its decompressed size.
        qint64 answerBytes = Envelope::maxAnswerBytes;
        // The discovery document and the team list: body and decompressed size.
        qint64 documentBytes = DiscoveryDocument::maxBytes;
        // A chunk of more content bytes than this streams its body while it is compressed, so that its first
        // bytes leave at once rather than after the whole part is compressed (about a second for this much on
        // two cores, a minute for 2 GiB). Smaller chunks are compressed first and sent with a length while
        // the chunk before them travels, which any service accepts and which costs them no wait.
        qint64 streamedChunkBytes = qint64(64) * 1024 * 1024;
        // How long a streamed body waits for the service's "100 Continue" before it goes anyway.
        std::chrono::milliseconds continueWait{1000};
    };

    // Missing parts travel in chunks of at most this many content bytes (a larger single part excepted).
    static constexpr qint64 chunkLimit = 10 * 1024 * 1024;

    LaunchService();
    ~LaunchService();
    LaunchService(const LaunchService&) = delete;
    LaunchService& operator=(const LaunchService&) = delete;

    void setLimits(Limits limits);
    [[nodiscard]] Limits limits() const;

    // A launch of that key begins (its cancellation flag is set up, not cancelled) or has ended (the flag is
    // gone). A LaunchJob does both.
    void beginLaunch(const QString& launchKey);
    void endLaunch(const QString& launchKey);
    // Marks the launch cancelled; it stops at its next check, or within 100 ms during a request.
    void cancelLaunch(const QString& launchKey);
    [[nodiscard]] bool isCancelled(const QString& launchKey) const;
    // Whether a launch of that key is under way (its flag exists).
    [[nodiscard]] bool hasLaunch(const QString& launchKey) const;
    // Cancels every launch and closes the HTTP client: no request is made afterwards.
    void dispose();

    // The project path and the site name (RunKey): files a launch's cancellation flag and its history.
    [[nodiscard]] static QString launchKey(const QString& projectPath, const QString& siteName);

    // --- Transport (the lower-level operations; public for the command line and the tests) ---

    // POSTs an envelope body under the launch's cancellation (checked every 100 ms; the reply is aborted)
    // and the request time limit, and reads the answer envelope (status 200, gzip, one map) off the event
    // loop. Fails with "Launch cancelled", a TimeoutException "Request timed out after 30 seconds" when no
    // byte moved for that long, "Answer too large: ..." past the answer limits, "Request failed: <status>",
    // or the HTTP client's error when no HTTP answer came.
    QCoro::Task<ApiAnswer> makeApiRequest(QString launchKey, QString url, QByteArray body);

    QCoro::Task<SuggestResponse> suggestBundle(QString launchKey, QString url, QString apiKey, QString domain,
                                               QByteArray bundleHash, std::optional<QString> teamId);
    // `onProgress` follows the upload in bytes of the bundle.
    QCoro::Task<UploadResponse> uploadBundle(QString launchKey, QString url, QString apiKey, QString domain,
                                             QByteArray bundleBytes, std::optional<QString> teamId,
                                             ProgressCallback onProgress = {});
    QCoro::Task<FinalizeResponse> finalizeLaunch(QString launchKey, QString url, QString apiKey,
                                                 QString domain, QByteArray bundleHash,
                                                 std::optional<QString> teamId);
    // Sends the contents of `missingHashes` (read from disk now, largest first) in chunks of at most 10 MiB.
    // Each chunk's body is compressed into a temporary file while the previous one is sent, so memory stays
    // flat however large the parts; `onProgress` follows the upload in content bytes of all the chunks.
    QCoro::Task<> uploadMissingParts(QString launchKey, QString url, QString apiKey, QString domain,
                                     QStringList missingHashes, BundleBuilder::PartsTable parts,
                                     std::optional<QString> teamId, LogCallback log,
                                     ProgressCallback onProgress = {});

    // The chunks `uploadMissingParts` sends, as lists of hashes: sorted by size, largest first, each closed
    // before it would exceed 10 MiB. Throws for a hash that the table lacks.
    [[nodiscard]] static QList<QStringList> planChunks(const QStringList& missingHashes,
                                                       const BundleBuilder::PartsTable& parts);

    // --- Discovery ---

    // The service text unchanged when it has "http://" or "https://", otherwise "https://" + it.
    [[nodiscard]] static QString normalizeServiceUrl(const QString& service);
    // Fetches and checks the service's discovery document; every failure is an Exception
    // "Protocol discovery failed: " + the inner display text.
    QCoro::Task<DiscoveryResult> discoverProtocol(QString service);

    // --- Bundle ---

    // The launch directory of a project: its folder joined with the configured directory, if any.
    [[nodiscard]] static QString launchDirectory(const QString& projectPath, const Project& project);
    // Checks the configured launch directory and describes it as a bundle with its parts table.
    static QCoro::Task<BundleBuilder::Bundle> createBundleNode(QString projectPath, Project project);

    // --- Teams ---

    // Lists the account's teams: POST {1: key} to base URL + "/api/0/teams", limited to 30 seconds.
    QCoro::Task<TeamListResponse> listTeams(QString baseUrl, QString apiKey);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
