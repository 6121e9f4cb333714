#pragma once

#include "models/launch_step.h"
#include "models/project.h"
#include "models/team.h"
#include "protocol/bundle.h"
#include "protocol/cbor_writer.h"
#include "utils/network_utils.h"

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

class QNetworkAccessManager;
class TaskService;

// What discovery found: where the protocol operations live and which versions the service speaks.
struct DiscoveryResult {
    QString baseUrl;
    QStringList protocols;
};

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

// Publishes a project's launch directory to a hosting service over the web publication protocol: build,
// discovery, bundle, suggestion, team choice, uploads and finalization, reported step by step. One instance
// lives as long as the application; launches of different launch keys may run at the same time.
//
// Running coroutines hold the service's shared state, never the object itself, so destroying the service
// while a launch is in flight is safe (the launch then ends on its own).
class LaunchService {
public:
    using StepCallback = std::function<void(LaunchStep)>;
    using TeamSelectionCallback = std::function<QCoro::Task<TeamSelectionResult>(TeamListResponse)>;
    using LogCallback = std::function<void(const QString&)>;

    // The time limits of the service's requests. Tests shorten them.
    struct Limits {
        std::chrono::milliseconds request{30000};
        std::chrono::milliseconds discovery{30000};
        std::chrono::milliseconds teamList{30000};
    };

    // Missing parts travel in chunks of at most this many content bytes (a larger single part excepted).
    static constexpr qint64 chunkLimit = 10 * 1024 * 1024;

    LaunchService();
    ~LaunchService();
    LaunchService(const LaunchService&) = delete;
    LaunchService& operator=(const LaunchService&) = delete;

    void setLimits(Limits limits);
    [[nodiscard]] Limits limits() const;

    // Runs the whole launch. Never fails: every error ends as LaunchResult::failure() with the current step
    // failed. Step values go to onStepUpdate in order; onTeamSelection asks the user for a team.
    QCoro::Task<LaunchResult> launch(QString apiKey, StepCallback onStepUpdate,
                                     TeamSelectionCallback onTeamSelection, Project project,
                                     QString projectPath, Site site);

    // Marks the launch cancelled; it stops at its next check, or within 100 ms during a request.
    void cancelLaunch(const QString& launchKey);
    [[nodiscard]] bool isCancelled(const QString& launchKey) const;
    // Whether a launch of that key is under way (its flag exists).
    [[nodiscard]] bool hasLaunch(const QString& launchKey) const;
    // Cancels every launch and closes the HTTP client: no request is made afterwards.
    void dispose();

    // Project path + ":" + site name: files a launch's cancellation flag.
    [[nodiscard]] static QString launchKey(const QString& projectPath, const QString& siteName);

    // --- Transport (the lower-level operations; public for the command line and the tests) ---

    // Runs `send` (which starts one request on the service's HTTP client) under the launch's cancellation
    // (checked every 100 ms; the reply is aborted) and the request time limit. Fails with "Launch cancelled",
    // a TimeoutException "Request timed out after 30 seconds", or the HTTP client's error when no HTTP answer
    // came. The reply returned is finished and carries an HTTP status.
    QCoro::Task<NetworkUtils::ReplyPtr>
    makeRequest(QString launchKey, std::function<QNetworkReply*(QNetworkAccessManager&)> send);
    // POSTs an envelope body through makeRequest and reads the answer envelope (status 200, gzip, one map).
    QCoro::Task<ApiAnswer> makeApiRequest(QString launchKey, QString url, QByteArray body);

    QCoro::Task<SuggestResponse> suggestBundle(QString launchKey, QString url, QString apiKey, QString domain,
                                               QByteArray bundleHash, std::optional<QString> teamId);
    QCoro::Task<UploadResponse> uploadBundle(QString launchKey, QString url, QString apiKey, QString domain,
                                             QByteArray bundleBytes, std::optional<QString> teamId);
    QCoro::Task<FinalizeResponse> finalizeLaunch(QString launchKey, QString url, QString apiKey,
                                                 QString domain, QByteArray bundleHash,
                                                 std::optional<QString> teamId);
    // Sends the contents of `missingHashes` (read from disk now, largest first) in chunks of at most 10 MiB.
    QCoro::Task<> uploadMissingParts(QString launchKey, QString url, QString apiKey, QString domain,
                                     QStringList missingHashes, BundleBuilder::PartsTable parts,
                                     std::optional<QString> teamId, LogCallback log);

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
    QCoro::Task<BundleBuilder::Bundle> createBundleNode(QString projectPath, Project project);

    // --- Teams ---

    // Lists the account's teams: POST {1: key} to base URL + "/api/0/teams", limited to 30 seconds.
    QCoro::Task<TeamListResponse> listTeams(QString baseUrl, QString apiKey);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
