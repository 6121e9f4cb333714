// A roll back: an earlier launch's bundle published again without building or uploading anything. The
// service answers "/suggest" for a bundle it still holds with no missing parts; anything else means it has
// let go of the bundle or some of its parts, and only a new launch can send them.

#include "services/launch_run.h"

namespace LaunchServiceDetail {

namespace {

// Runs a roll back's steps in order: discovery, the suggestion for the earlier bundle's hash, then
// finalization. It builds, bundles and uploads nothing. When discovery or the suggestion yields no
// value, the launch ends as a failure and this function reports nothing further.
QCoro::Task<LaunchResult> runRollback(StatePtr state, RunPtr run, QString key, QString apiKey,
                                      LaunchService::TeamSelectionCallback onTeamSelection, Site site,
                                      QByteArray bundleHash) {
    auto discovering = discoveryStep(state, run, key, site.service);
    const std::optional<DiscoveryResult> discovery = co_await std::move(discovering);
    if (!discovery) {
        co_return LaunchResult::failure();
    }
    // The earlier launch's hash is suggested with the team choice passed on, so the team settled
    // on here is the one finalization sends.
    auto suggesting = suggestionStep(state, run, key, *discovery, apiKey, site.domain, bundleHash,
                                     std::move(onTeamSelection));
    const std::optional<Suggestion> suggested = co_await std::move(suggesting);
    if (!suggested) {
        co_return LaunchResult::failure();
    }
    // Only a bundle the service still holds, with an empty missing list, can be published again.
    // If the bundle is absent, or even one part is missing, the roll back fails, because this path
    // has nothing to upload.
    if (!suggested->response.bundlePresent || !suggested->response.missingParts.isEmpty()) {
        run->fail(QStringLiteral("The service no longer holds this launch; rebuild and launch instead"));
        co_return LaunchResult::failure();
    }
    // Closes the suggestion step with the text a full launch shows when the bundle is present and
    // nothing is missing.
    run->complete(QStringLiteral("Bundle already present on server"));
    // Finalization goes to the discovered base URL plus "/api/0", the same API base a full launch
    // uses.
    auto finalizing = finalizeStep(state, run, key, discovery->baseUrl + QStringLiteral("/api/0"), apiKey,
                                   site.domain, bundleHash, suggested->teamId);
    const bool finalized = co_await std::move(finalizing);
    co_return finalized ? LaunchResult::succeeded() : LaunchResult::failure();
}

} // namespace

// Wraps the roll back in runGuarded under the key built from the project path and the site name,
// the same key a full launch of that site uses.
QCoro::Task<LaunchResult> rollback(StatePtr state, QString apiKey, LaunchService::StepCallback onStepUpdate,
                                   LaunchService::TeamSelectionCallback onTeamSelection, QString projectPath,
                                   Site site, QByteArray bundleHash,
                                   LaunchService::FiguresCallback onFigures) {
    const QString key = LaunchService::launchKey(projectPath, site.name);
    auto run = std::make_shared<LaunchRun>(std::move(onStepUpdate));
    // The hash goes into the figures before any step runs, so the figures name the bundle even
    // when discovery fails.
    run->figures.bundleHash = bundleHash;
    // The lambda captures its arguments by value, so runRollback gets its own copies whenever
    // runGuarded calls it.
    auto guarded = runGuarded(
        state, key, run,
        [=]() { return runRollback(state, run, key, apiKey, onTeamSelection, site, bundleHash); },
        std::move(onFigures));
    co_return co_await std::move(guarded);
}

} // namespace LaunchServiceDetail

QCoro::Task<LaunchResult> LaunchService::rollback(QString apiKey, StepCallback onStepUpdate,
                                                  TeamSelectionCallback onTeamSelection, QString projectPath,
                                                  Site site, QByteArray bundleHash,
                                                  FiguresCallback onFigures) {
    // Hands the shared state, not this object, to the coroutine.
    return LaunchServiceDetail::rollback(m_state, std::move(apiKey), std::move(onStepUpdate),
                                         std::move(onTeamSelection), std::move(projectPath), std::move(site),
                                         std::move(bundleHash), std::move(onFigures));
}
