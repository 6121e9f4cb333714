#pragma once

// Internals shared by the launch_service*.cpp files. Every coroutine here takes the service's state by shared
// pointer, so a launch in flight never touches a destroyed LaunchService.

#include "services/launch_service.h"
#include "services/task_service.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

struct LaunchService::State {
    // Discovery and the team list; the protocol operations stream their bodies on sockets of their own,
    // children of `requests` while they run.
    QNetworkAccessManager httpClient;
    QObject requests;
    QHash<QString, bool> cancelledLaunches;
    // Runs the build scripts of launches; not shared with the hub's.
    TaskService taskService;
    Limits limits;
    bool closed = false;
};

namespace LaunchServiceDetail {

using StatePtr = std::shared_ptr<LaunchService::State>;
using LogCallback = LaunchService::LogCallback;
using ProgressCallback = LaunchService::ProgressCallback;

[[nodiscard]] bool isCancelled(const LaunchService::State& state, const QString& launchKey);
// Throws StateError once the service was disposed.
void ensureOpen(const LaunchService::State& state);

// A POST of an envelope body: exactly the two protocol headers.
[[nodiscard]] QNetworkRequest envelopeRequest(const QString& url);

// A request body written to a file for the upload (the compressed envelope of a chunk of parts); the file is
// removed when the last holder lets go.
class BodyFile {
public:
    explicit BodyFile(QString path)
        : m_path(std::move(path)) {}
    ~BodyFile();
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    [[nodiscard]] const QString& path() const { return m_path; }

private:
    QString m_path;
};

// What a request sends: bytes in memory, or a body file.
struct RequestBody {
    QByteArray bytes;
    std::shared_ptr<BodyFile> file;
};

// Reads the answer of a discovery or team-list request: at most limits.documentBytes, with `idleLimit` as
// its time without progress. Throws TimeoutException("<what> request timed out after N seconds"), and
// Exception for an answer too large, no HTTP answer, a body cut off, or a status other than 200
// (`statusFailure` followed by the status).
QCoro::Task<QByteArray> readDocumentReply(StatePtr state, QNetworkReply* reply,
                                          std::chrono::milliseconds idleLimit, QString what,
                                          QString statusFailure);
QCoro::Task<ApiAnswer> makeApiRequest(StatePtr state, QString launchKey, QString url, RequestBody body,
                                      NetworkUtils::ReadOptions::ProgressFunction onUpload = {});
QCoro::Task<SuggestResponse> suggestBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                           QString domain, QByteArray bundleHash,
                                           std::optional<QString> teamId);
QCoro::Task<UploadResponse> uploadBundle(StatePtr state, QString launchKey, QString url, QString apiKey,
                                         QString domain, QByteArray bundleBytes,
                                         std::optional<QString> teamId, ProgressCallback onProgress);
QCoro::Task<FinalizeResponse> finalizeLaunch(StatePtr state, QString launchKey, QString url, QString apiKey,
                                             QString domain, QByteArray bundleHash,
                                             std::optional<QString> teamId);
QCoro::Task<> uploadMissingParts(StatePtr state, QString launchKey, QString url, QString apiKey,
                                 QString domain, QStringList missingHashes, BundleBuilder::PartsTable parts,
                                 std::optional<QString> teamId, LogCallback log, ProgressCallback onProgress);

QCoro::Task<DiscoveryResult> discoverProtocol(StatePtr state, QString service);
QCoro::Task<BundleBuilder::Bundle> createBundleNode(QString projectPath, Project project);
QCoro::Task<TeamListResponse> listTeams(StatePtr state, QString baseUrl, QString apiKey);
// Lists the teams and asks the user until a team is chosen or the choice ends; none when no team was chosen.
QCoro::Task<std::optional<QString>> handleTeamSelection(StatePtr state, QString launchKey, QString baseUrl,
                                                        QString apiKey, LogCallback log,
                                                        LaunchService::TeamSelectionCallback onTeamSelection);

// Logs an answer's messages ("❌ " errors, "⚠️  " warnings, "ℹ️  " infos, in that order) and says
// whether an error asked for a team; that error is not logged.
bool logResponseMessages(const LogCallback& log, const QStringList& errors, const QStringList& warnings,
                         const QStringList& infos);

QCoro::Task<LaunchResult> launch(StatePtr state, QString apiKey, LaunchService::StepCallback onStepUpdate,
                                 LaunchService::TeamSelectionCallback onTeamSelection, Project project,
                                 QString projectPath, Site site, LaunchService::FiguresCallback onFigures);
QCoro::Task<LaunchResult> rollback(StatePtr state, QString apiKey, LaunchService::StepCallback onStepUpdate,
                                   LaunchService::TeamSelectionCallback onTeamSelection, QString projectPath,
                                   Site site, QByteArray bundleHash,
                                   LaunchService::FiguresCallback onFigures);

} // namespace LaunchServiceDetail
