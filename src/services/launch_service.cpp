/*
 * Holds launch state in a shared State that the free functions of LaunchServiceDetail also take.
 * The member request methods only forward to those functions together with m_state. Cancellation
 * is a map from launch key to flag: beginLaunch() adds false, cancelLaunch() sets true and
 * endLaunch() removes the key. A missing key reads as not cancelled. dispose() flags every filed
 * launch, marks the state closed so ensureOpen() throws, and aborts outstanding requests.
 */
#include "services/launch_service.h"

#include "net/http_post.h"
#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/run_key.h"

using namespace LaunchServiceDetail;

LaunchService::LaunchService()
    : m_state(std::make_shared<State>()) {}

LaunchService::~LaunchService() = default;

void LaunchService::setLimits(Limits limits) {
    m_state->limits = limits;
}

LaunchService::Limits LaunchService::limits() const {
    return m_state->limits;
}

QString LaunchService::launchKey(const QString& projectPath, const QString& siteName) {
    // The same project path and site name always give the same key, so a job and the service agree
    // on it without sharing it.
    return RunKey::of(projectPath, siteName);
}

void LaunchService::beginLaunch(const QString& launchKey) {
    // Filing a key already present resets its flag to false.
    m_state->cancelledLaunches.insert(launchKey, false);
}

void LaunchService::endLaunch(const QString& launchKey) {
    m_state->cancelledLaunches.remove(launchKey);
}

void LaunchService::cancelLaunch(const QString& launchKey) {
    // The index operator inserts a missing key, so cancelling an unfiled key files it as
    // cancelled; LaunchJob checks hasLaunch() first.
    m_state->cancelledLaunches[launchKey] = true;
}

bool LaunchService::isCancelled(const QString& launchKey) const {
    return LaunchServiceDetail::isCancelled(*m_state, launchKey);
}

bool LaunchService::hasLaunch(const QString& launchKey) const {
    // True for any filed key, cancelled or not, unlike isCancelled().
    return m_state->cancelledLaunches.contains(launchKey);
}

void LaunchService::dispose() {
    for (auto it = m_state->cancelledLaunches.begin(); it != m_state->cancelledLaunches.end(); ++it) {
        // Every running launch sees itself as cancelled at its next check.
        it.value() = true;
    }
    // Nothing shown here clears this flag, so once disposed the service stays closed.
    m_state->closed = true;
    // Every outstanding request ends now, those not watched for cancellation (discovery, the team list)
    // included.
    HttpPost::abortAll(&m_state->requests);
}

QCoro::Task<ApiAnswer> LaunchService::makeApiRequest(QString launchKey, QString url, QByteArray body) {
    return LaunchServiceDetail::makeApiRequest(m_state, std::move(launchKey), std::move(url),
                                               RequestBody{std::move(body), {}});
}

QCoro::Task<SuggestResponse> LaunchService::suggestBundle(QString launchKey, QString url, QString apiKey,
                                                          QString domain, QByteArray bundleHash,
                                                          std::optional<QString> teamId) {
    return LaunchServiceDetail::suggestBundle(m_state, std::move(launchKey), std::move(url),
                                              std::move(apiKey), std::move(domain), std::move(bundleHash),
                                              std::move(teamId));
}

QCoro::Task<UploadResponse> LaunchService::uploadBundle(QString launchKey, QString url, QString apiKey,
                                                        QString domain, QByteArray bundleBytes,
                                                        std::optional<QString> teamId,
                                                        ProgressCallback onProgress) {
    return LaunchServiceDetail::uploadBundle(m_state, std::move(launchKey), std::move(url), std::move(apiKey),
                                             std::move(domain), std::move(bundleBytes), std::move(teamId),
                                             std::move(onProgress));
}

QCoro::Task<FinalizeResponse> LaunchService::finalizeLaunch(QString launchKey, QString url, QString apiKey,
                                                            QString domain, QByteArray bundleHash,
                                                            std::optional<QString> teamId) {
    return LaunchServiceDetail::finalizeLaunch(m_state, std::move(launchKey), std::move(url),
                                               std::move(apiKey), std::move(domain), std::move(bundleHash),
                                               std::move(teamId));
}

QCoro::Task<> LaunchService::uploadMissingParts(QString launchKey, QString url, QString apiKey,
                                                QString domain, QStringList missingHashes,
                                                BundleBuilder::PartsTable parts,
                                                std::optional<QString> teamId, LogCallback log,
                                                ProgressCallback onProgress) {
    return LaunchServiceDetail::uploadMissingParts(
        m_state, std::move(launchKey), std::move(url), std::move(apiKey), std::move(domain),
        std::move(missingHashes), std::move(parts), std::move(teamId), std::move(log), std::move(onProgress));
}

QCoro::Task<DiscoveryResult> LaunchService::discoverProtocol(QString service) {
    return LaunchServiceDetail::discoverProtocol(m_state, std::move(service));
}

QCoro::Task<BundleBuilder::Bundle> LaunchService::createBundleNode(QString projectPath, Project project) {
    // Unlike the other request methods, this one passes no state.
    return LaunchServiceDetail::createBundleNode(std::move(projectPath), std::move(project));
}

QCoro::Task<TeamListResponse> LaunchService::listTeams(QString baseUrl, QString apiKey) {
    return LaunchServiceDetail::listTeams(m_state, std::move(baseUrl), std::move(apiKey));
}

namespace LaunchServiceDetail {

bool isCancelled(const LaunchService::State& state, const QString& launchKey) {
    // A key that was never filed, or has ended, reads as false.
    return state.cancelledLaunches.value(launchKey, false);
}

void ensureOpen(const LaunchService::State& state) {
    if (state.closed) {
        // Thrown so that request paths calling this stop once dispose() has run.
        throw StateError(QStringLiteral("The launch service was disposed; no more requests are made"));
    }
}

bool logResponseMessages(const LinesCallback& logLines, const QStringList& errors,
                         const QStringList& warnings, const QStringList& infos) {
    bool teamRequired = false;
    QStringList lines;
    for (const QString& error : errors) {
        // For example, the errors "X requires a team ID" and "bad" log only "❌ bad" and return
        // true.
        if (error.contains(QLatin1String("requires a team ID"))) {
            teamRequired = true;
        } else {
            lines.append(QStringLiteral("❌ ") + error);
        }
    }
    for (const QString& warning : warnings) {
        lines.append(QStringLiteral("⚠️  ") + warning);
    }
    for (const QString& info : infos) {
        lines.append(QStringLiteral("ℹ️  ") + info);
    }
    // Called even when no lines were collected.
    logLines(lines);
    return teamRequired;
}

} // namespace LaunchServiceDetail
