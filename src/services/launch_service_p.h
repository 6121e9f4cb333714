#pragma once

// Internals shared by the launch_service*.cpp files. Every coroutine here takes the service's state by shared
// pointer, so a launch in flight never touches a destroyed LaunchService.

#include "net/http_request.h"
#include "platform/anonymous_file.h"
#include "services/launch_service.h"

#include <QSet>

struct LaunchService::State {
    // Every request of the launches (discovery, the team list, the protocol operations) runs on sockets that
    // are children of `requests`, which keeps them for the next request to the same origin.
    QObject requests;
    QHash<QString, bool> cancelledLaunches;
    Limits limits;
    // Origins that took no streamed body: their large chunks go with a length at once.
    QSet<QString> lengthOnlyOrigins;
    bool closed = false;
};

namespace LaunchServiceDetail {

using StatePtr = std::shared_ptr<LaunchService::State>;
using LogCallback = LaunchService::LogCallback;
using ProgressCallback = LaunchService::ProgressCallback;

[[nodiscard]] bool isCancelled(const LaunchService::State& state, const QString& launchKey);
// Throws StateError once the service was disposed.
void ensureOpen(const LaunchService::State& state);

// The two protocol headers of an envelope POST.
[[nodiscard]] const HttpPost::Headers& envelopeHeaders();

// What a request sends: the bytes in memory, or, for a large body (the compressed envelope of a chunk of
// parts), a file that no other process can see and that goes with the last holder or with the process.
struct RequestBody {
    QByteArray bytes;
    std::shared_ptr<AnonymousFile> file;
};

// Sends a discovery or team-list request and reads its answer: at most limits.documentBytes, with
// `idleLimit` as its time without progress and its bound once sent. Throws TimeoutException("<what> request
// timed out after N seconds"), and Exception for an answer too large, no HTTP answer, a body cut off, a
// refused redirect, or a status other than 200 (`statusFailure` followed by the status).
QCoro::Task<HttpPost::Response> fetchDocument(StatePtr state, HttpRequest::Request request,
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

// Logs an answer's messages ("❌ " errors, "⚠️  " warnings, "ℹ️  " infos, in that order) and says
// whether an error asked for a team; that error is not logged.
// `logLines` gets them all at once: an answer may hold thousands.
using LinesCallback = std::function<void(const QStringList&)>;
bool logResponseMessages(const LinesCallback& logLines, const QStringList& errors,
                         const QStringList& warnings, const QStringList& infos);

} // namespace LaunchServiceDetail
