// The web publication protocol's steps of a launch and of a roll back: discovery, the suggestion with its
// team question, the uploads and finalization.

#include "services/protocol_publisher.h"

#include "services/launch_service_p.h"
#include "utils/errors.h"

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

// Examples: (true, 3) gives "Bundle present, 3 missing parts"; (true, 0) gives "Bundle already
// present on server"; (false, 2) gives "2 missing parts".
QString summary(bool bundlePresent, qsizetype missing) {
    if (bundlePresent) {
        return missing > 0 ? QStringLiteral("Bundle present, %1 missing parts").arg(missing)
                           : QStringLiteral("Bundle already present on server");
    }
    return QStringLiteral("%1 missing parts").arg(missing);
}

// Each requested hash counts as one part. Its bytes come from partSizes, and a hash absent there
// adds 0.
void countUploadedParts(LaunchFigures& figures, const QStringList& hashes) {
    figures.partsUploaded += hashes.size();
    for (const QString& hash : hashes) {
        figures.bytesSent += figures.partSizes.value(hash);
    }
}

} // namespace

ProtocolPublisher::ProtocolPublisher(std::shared_ptr<LaunchService> service, QString launchKey, Site site,
                                     QString apiKey, PublishContext context)
    : m_service(std::move(service))
    , m_launchKey(std::move(launchKey))
    , m_site(std::move(site))
    , m_apiKey(std::move(apiKey))
    , m_context(std::move(context)) {}

// This depends on m_discovery, which prepare() fills, so every endpoint call must come after
// prepare(). "/suggest" becomes the discovered base URL followed by "/api/0/suggest".
QString ProtocolPublisher::apiBase() const {
    return m_discovery->baseUrl + QStringLiteral("/api/0");
}

bool ProtocolPublisher::cancelled() const {
    return m_context.isCancelled();
}

void ProtocolPublisher::failCancelled() {
    m_context.steps->fail(cancelledMessage());
}

// Cancellation is checked only after discovery returns, so a stop during discovery still logs the
// discovered values first. An exception from discovery passes out of this coroutine.
QCoro::Task<bool> ProtocolPublisher::prepare() {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Discovering protocol"));
    steps.log(QStringLiteral("Discovering protocol from ") + m_site.service);
    auto discovering = m_service->discoverProtocol(m_site.service);
    m_discovery = co_await std::move(discovering);
    steps.log(QStringLiteral("✅ Protocols: ") + m_discovery->protocols.join(QStringLiteral(", ")));
    steps.log(QStringLiteral("✅ Base URL: ") + m_discovery->baseUrl);
    if (cancelled()) {
        failCancelled();
        co_return false;
    }
    steps.complete();
    co_return true;
}

// The answer is written into the shared Suggestion, and the team ID sent is whatever it holds
// (none on the first try). The returned flag, from logResponseMessages, is what suggestionStep
// treats as "team required".
QCoro::Task<bool> ProtocolPublisher::suggestOnce(QByteArray bundleHash, std::shared_ptr<Suggestion> into) {
    auto suggesting = m_service->suggestBundle(m_launchKey, apiBase() + QStringLiteral("/suggest"), m_apiKey,
                                               m_site.domain, bundleHash, into->teamId);
    into->response = co_await std::move(suggesting);
    const SuggestResponse& answer = into->response;
    // Held as a shared_ptr so the logging lambda keeps the steps alive by itself.
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->log(QStringLiteral("Server responded: ") + QString::number(answer.statusCode));
    co_return LaunchServiceDetail::logResponseMessages(
        [steps](const QStringList& lines) { steps->log(lines); }, answer.errors, answer.warnings,
        answer.infos);
}

// This sends at most two suggestions: the first with no team, and a second after a team is chosen.
// On success the step is left open, because publish and rollback close it with their own summary.
QCoro::Task<std::optional<ProtocolPublisher::Suggestion>>
ProtocolPublisher::suggestionStep(QByteArray bundleHash) {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Suggesting bundle"));
    if (cancelled()) {
        failCancelled();
        co_return std::nullopt;
    }
    // Shared, so that suggestOnce can fill the same object that this frame returns, across both
    // awaits.
    const auto result = std::make_shared<Suggestion>();
    auto suggesting = suggestOnce(bundleHash, result);
    const bool teamRequired = co_await std::move(suggesting);
    if (teamRequired) {
        steps.log(QStringLiteral("🔐 Domain requires team ID authentication"));
        // The step is paused while the user is asked and resumed only after a valid choice. A
        // failed choice fails the step while it is still paused.
        steps.pause(QStringLiteral("Waiting for team selection"));
        auto choosing = chooseTeam();
        result->teamId = co_await std::move(choosing);
        // An empty team ID is handled the same way as no answer at all.
        if (!result->teamId || result->teamId->isEmpty()) {
            steps.fail(QStringLiteral("Team selection cancelled or unavailable"));
            co_return std::nullopt;
        }
        steps.resume();
        steps.log(QStringLiteral("✅ Using team: ") + *result->teamId);
        steps.log(QStringLiteral("Retrying bundle suggestion"));
        auto retrying = suggestOnce(bundleHash, result);
        const bool stillRequired = co_await std::move(retrying);
        if (stillRequired) {
            steps.fail(QStringLiteral("Team authentication failed"));
            co_return std::nullopt;
        }
        steps.log(QStringLiteral("✅ Team authentication successful"));
    }
    if (cancelled()) {
        failCancelled();
        co_return std::nullopt;
    }
    co_return *result;
}

// This loops until the user picks a team or the choice ends. "Create new team" and "Refresh" both
// go back to fetching the list. Cancellation is checked before each fetch and after every await.
QCoro::Task<std::optional<QString>> ProtocolPublisher::chooseTeam() {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    const auto log = [steps](const QString& line) { steps->log(line); };
    const QString cancelledLine = QStringLiteral("Team selection cancelled");
    while (true) {
        if (cancelled()) {
            log(cancelledLine);
            co_return std::nullopt;
        }
        log(QStringLiteral("Fetching available teams"));
        // This stays empty when listing or asking throws, which is how the check after the try
        // block tells a failure apart.
        std::optional<TeamSelectionResult> answer;
        QString failure;
        try {
            auto listing = m_service->listTeams(m_discovery->baseUrl, m_apiKey);
            const TeamListResponse list = co_await std::move(listing);
            if (cancelled()) {
                log(cancelledLine);
                co_return std::nullopt;
            }
            if (!list.teams.isEmpty()) {
                log(QStringLiteral("Found %1 team(s)").arg(list.teams.size()));
            } else {
                log(QStringLiteral("No teams found for this account"));
                log(QStringLiteral("Create a team at ") + list.adminUrl);
            }
            auto asking = m_context.askForTeam(list);
            answer = co_await std::move(asking);
            if (cancelled()) {
                log(cancelledLine);
                co_return std::nullopt;
            }
            if (std::holds_alternative<CreateNewTeam>(*answer)) {
                log(QStringLiteral("Please create a team at ") + list.adminUrl);
                log(QStringLiteral("Then select \"Refresh\" to see the new team"));
                // This goes back to the top of the loop, so the team list is fetched again.
                continue;
            }
        } catch (...) {
            failure = currentErrorDisplayText();
        }
        if (!answer) {
            log(QStringLiteral("Failed to fetch teams: ") + failure);
            co_return std::nullopt;
        }
        if (const auto* selected = std::get_if<TeamSelected>(&*answer)) {
            co_return selected->teamId;
        }
        if (std::holds_alternative<RefreshTeamList>(*answer)) {
            log(QStringLiteral("Refreshing team list"));
            continue;
        }
        // TeamSelectionCancelled: nothing is logged. The user ended the launch, as a stop would.
        m_context.cancel();
        co_return std::nullopt;
    }
}

// The log mode only adds the two request lines. The step fails either when the messages report a
// team requirement, which is checked first, or when the service reports no success.
QCoro::Task<bool> ProtocolPublisher::finalizeStep(QByteArray bundleHash, std::optional<QString> teamId,
                                                  FinalizeLog log) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Finalizing launch"));
    if (log == FinalizeLog::requestAndAnswer) {
        steps->log(QStringLiteral("Requesting finalization"));
    }
    auto finalizing = m_service->finalizeLaunch(m_launchKey, apiBase() + QStringLiteral("/finalize"),
                                                m_apiKey, m_site.domain, bundleHash, teamId);
    const FinalizeResponse finalized = co_await std::move(finalizing);
    if (log == FinalizeLog::requestAndAnswer) {
        steps->log(QStringLiteral("Launch finalized"));
    }
    if (LaunchServiceDetail::logResponseMessages([steps](const QStringList& lines) { steps->log(lines); },
                                                 finalized.errors, finalized.warnings, finalized.infos)) {
        steps->fail(QStringLiteral("Team authentication required for finalization"));
        co_return false;
    }
    if (!finalized.success) {
        steps->fail(QStringLiteral("Failed"));
        co_return false;
    }
    steps->complete();
    co_return true;
}

// Once uploadMissingParts returns, every requested hash is counted as uploaded. Its own failures
// pass out as exceptions.
QCoro::Task<> ProtocolPublisher::missingPartsStep(QStringList hashes, BundleBuilder::PartsTable parts,
                                                  std::optional<QString> teamId) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    steps->start(QStringLiteral("Uploading missing parts"), QStringLiteral("%1 parts").arg(hashes.size()));
    auto uploading = m_service->uploadMissingParts(
        m_launchKey, apiBase() + QStringLiteral("/missing"), m_apiKey, m_site.domain, hashes,
        std::move(parts), std::move(teamId), [steps](const QString& line) { steps->log(line); },
        [steps](qint64 done, qint64 total) { steps->progress(done, total); });
    co_await std::move(uploading);
    countUploadedParts(steps->figures, hashes);
    steps->complete();
}

// The flow is: suggest, upload the missing parts, then finalize. A bundle the service lacks is
// uploaded first, and that upload may name further missing parts.
QCoro::Task<bool> ProtocolPublisher::publish(BundleBuilder::Bundle bundle) {
    LaunchSteps& steps = *m_context.steps;
    // Suggestion, with the team choice when the domain belongs to a team.
    auto suggesting = suggestionStep(bundle.hash);
    const std::optional<Suggestion> suggested = co_await std::move(suggesting);
    if (!suggested) {
        co_return false;
    }
    const SuggestResponse& suggestion = suggested->response;
    const std::optional<QString>& teamId = suggested->teamId;
    const qsizetype missingCount = suggestion.missingParts.size();
    // This closes the suggestion step that suggestionStep left open.
    if (suggestion.bundlePresent || missingCount > 0) {
        steps.complete(summary(suggestion.bundlePresent, missingCount));
    } else {
        steps.complete();
    }

    // Parts the service lacks.
    if (missingCount > 0) {
        // The parts table is copied, because the whole bundle is still needed for
        // uploadAndFinalize.
        auto uploading = missingPartsStep(suggestion.missingParts, bundle.parts, teamId);
        co_await std::move(uploading);
    }

    // The service holds the bundle: finalize it.
    if (suggestion.bundlePresent) {
        auto finalizing = finalizeStep(bundle.hash, teamId);
        co_return co_await std::move(finalizing);
    }
    auto finishing = uploadAndFinalize(std::move(bundle), teamId);
    co_return co_await std::move(finishing);
}

// The size is logged in KB with two decimals; 1536 bytes shows as "1.50KB". Finalization uses the
// hash returned by the upload, not bundle.hash.
QCoro::Task<bool> ProtocolPublisher::uploadAndFinalize(BundleBuilder::Bundle bundle,
                                                       std::optional<QString> teamId) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    const LaunchServiceDetail::LinesCallback logLines = [steps](const QStringList& lines) {
        steps->log(lines);
    };
    steps->start(QStringLiteral("Uploading bundle"));
    if (cancelled()) {
        failCancelled();
        co_return false;
    }
    steps->log(QStringLiteral("Uploading ") +
               QString::number(static_cast<double>(bundle.bytes.size()) / 1024.0, 'f', 2) +
               QStringLiteral("KB bundle"));
    auto uploadingBundle = m_service->uploadBundle(
        m_launchKey, apiBase() + QStringLiteral("/bundle"), m_apiKey, m_site.domain, bundle.bytes, teamId,
        [steps](qint64 done, qint64 total) { steps->progress(done, total); });
    const UploadResponse uploaded = co_await std::move(uploadingBundle);
    steps->log(QStringLiteral("Upload complete"));
    // The team-authentication check comes before the cancellation and success checks. The bundle's
    // bytes count as sent only after all of them pass.
    if (LaunchServiceDetail::logResponseMessages(logLines, uploaded.errors, uploaded.warnings,
                                                 uploaded.infos)) {
        steps->fail(QStringLiteral("Team authentication required for upload"));
        co_return false;
    }
    if (cancelled()) {
        failCancelled();
        co_return false;
    }
    if (!uploaded.success) {
        steps->fail(QStringLiteral("Failed"));
        co_return false;
    }
    steps->figures.bytesSent += bundle.bytes.size();
    steps->complete();

    if (!uploaded.missingParts.isEmpty()) {
        auto uploading = missingPartsStep(uploaded.missingParts, bundle.parts, teamId);
        co_await std::move(uploading);
    }

    auto finalizing = finalizeStep(uploaded.bundleHash, std::move(teamId), FinalizeLog::requestAndAnswer);
    co_return co_await std::move(finalizing);
}

// The service answers "/suggest" for a bundle it still holds with no missing parts; anything else means it
// has let go of the bundle or some of its parts, and only a new launch can send them.
QCoro::Task<bool> ProtocolPublisher::rollback(QByteArray bundleHash) {
    // Rollback goes through the same suggestion step, team question included, and then finalizes
    // the given hash without the extra request lines.
    auto suggesting = suggestionStep(bundleHash);
    const std::optional<Suggestion> suggested = co_await std::move(suggesting);
    if (!suggested) {
        co_return false;
    }
    if (!suggested->response.bundlePresent || !suggested->response.missingParts.isEmpty()) {
        m_context.steps->fail(
            QStringLiteral("The service no longer holds this launch; rebuild and launch instead"));
        co_return false;
    }
    m_context.steps->complete(QStringLiteral("Bundle already present on server"));
    auto finalizing = finalizeStep(bundleHash, suggested->teamId);
    co_return co_await std::move(finalizing);
}
