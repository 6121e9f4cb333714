// The steps a launch and a roll back share: discovery, the suggestion with its team question, finalization,
// and the guard that turns any error into a failed step.

#include "services/launch_run.h"

#include "utils/errors.h"

namespace LaunchServiceDetail {

// The one message shared by every step that ends on a cancellation.
QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

QCoro::Task<std::optional<DiscoveryResult>> discoveryStep(StatePtr state, RunPtr run, QString key,
                                                          QString service) {
    run->start(QStringLiteral("Discovering protocol"));
    run->log(QStringLiteral("Discovering protocol from ") + service);
    // Discovery itself is not checked for cancellation; the check comes after its answer is
    // logged.
    auto discovering = discoverProtocol(state, service);
    DiscoveryResult discovery = co_await std::move(discovering);
    run->log(QStringLiteral("✅ Protocols: ") + discovery.protocols.join(QStringLiteral(", ")));
    run->log(QStringLiteral("✅ Base URL: ") + discovery.baseUrl);
    if (isCancelled(*state, key)) {
        run->fail(cancelledMessage());
        co_return std::nullopt;
    }
    run->complete();
    co_return discovery;
}

namespace {

// One "/suggest" with its answer logged; whether the service asked for a team.
QCoro::Task<bool> suggestOnce(StatePtr state, RunPtr run, QString key, QString url, QString apiKey,
                              QString domain, QByteArray bundleHash, std::shared_ptr<Suggestion> into) {
    // The first call passes no team; the retry passes the team chosen in between.
    auto suggesting = suggestBundle(state, key, url, apiKey, domain, bundleHash, into->teamId);
    // The retry overwrites the first answer, so the suggestion holds the last response.
    into->response = co_await std::move(suggesting);
    const SuggestResponse& answer = into->response;
    run->log(QStringLiteral("Server responded: ") + QString::number(answer.statusCode));
    // True when an error asks for a team ID; that error is kept out of the log.
    co_return logResponseMessages([run](const QStringList& lines) { run->log(lines); }, answer.errors,
                                  answer.warnings, answer.infos);
}

} // namespace

QCoro::Task<std::optional<Suggestion>> suggestionStep(StatePtr state, RunPtr run, QString key,
                                                      DiscoveryResult discovery, QString apiKey,
                                                      QString domain, QByteArray bundleHash,
                                                      LaunchService::TeamSelectionCallback onTeamSelection) {
    const QString url = discovery.baseUrl + QStringLiteral("/api/0/suggest");
    run->start(QStringLiteral("Suggesting bundle"));
    if (isCancelled(*state, key)) {
        run->fail(cancelledMessage());
        co_return std::nullopt;
    }
    // Shared so that both suggestOnce() calls fill the same suggestion across their awaits.
    const auto result = std::make_shared<Suggestion>();
    auto suggesting = suggestOnce(state, run, key, url, apiKey, domain, bundleHash, result);
    const bool teamRequired = co_await std::move(suggesting);
    if (teamRequired) {
        run->log(QStringLiteral("🔐 Domain requires team ID authentication"));
        // The step shows as paused while the user picks a team.
        run->pause(QStringLiteral("Waiting for team selection"));
        const LogCallback log = [run](const QString& line) { run->log(line); };
        auto choosing = handleTeamSelection(state, key, discovery.baseUrl, apiKey, log, onTeamSelection);
        result->teamId = co_await std::move(choosing);
        // An empty team ID counts the same as no answer.
        if (!result->teamId || result->teamId->isEmpty()) {
            run->fail(QStringLiteral("Team selection cancelled or unavailable"));
            co_return std::nullopt;
        }
        run->resume();
        run->log(QStringLiteral("✅ Using team: ") + *result->teamId);
        run->log(QStringLiteral("Retrying bundle suggestion"));
        auto retrying = suggestOnce(state, run, key, url, apiKey, domain, bundleHash, result);
        const bool stillRequired = co_await std::move(retrying);
        // A second request for a team fails the step; there is no third try.
        if (stillRequired) {
            run->fail(QStringLiteral("Team authentication failed"));
            co_return std::nullopt;
        }
        run->log(QStringLiteral("✅ Team authentication successful"));
    }
    if (isCancelled(*state, key)) {
        run->fail(cancelledMessage());
        co_return std::nullopt;
    }
    co_return *result;
}

QCoro::Task<bool> finalizeStep(StatePtr state, RunPtr run, QString key, QString apiBase, QString apiKey,
                               QString domain, QByteArray bundleHash, std::optional<QString> teamId) {
    const LinesCallback logLines = [run](const QStringList& lines) { run->log(lines); };
    run->start(QStringLiteral("Finalizing launch"));
    auto finalizing =
        finalizeLaunch(state, key, apiBase + QStringLiteral("/finalize"), apiKey, domain, bundleHash, teamId);
    const FinalizeResponse finalized = co_await std::move(finalizing);
    // A team request in the messages fails the step before the success flag is looked at.
    if (logResponseMessages(logLines, finalized.errors, finalized.warnings, finalized.infos)) {
        run->fail(QStringLiteral("Team authentication required for finalization"));
        co_return false;
    }
    if (!finalized.success) {
        run->fail(QStringLiteral("Failed"));
        co_return false;
    }
    run->complete();
    co_return true;
}

QCoro::Task<LaunchResult> runGuarded(StatePtr state, QString key, RunPtr run,
                                     std::function<QCoro::Task<LaunchResult>()> sequence,
                                     LaunchService::FiguresCallback onFigures) {
    // Files the key with a false flag, replacing any flag left under it, so a cancel can reach
    // this run.
    state->cancelledLaunches.insert(key, false);
    LaunchResult result = LaunchResult::failure();
    QString failure;
    bool failed = false;
    try {
        auto running = sequence();
        result = co_await std::move(running);
    } catch (...) {
        failed = true;
        failure = currentErrorDisplayText();
    }
    // An error between steps leaves no open step to fail.
    if (failed && run->hasOpenStep()) {
        run->fail(failure);
    }
    // The flag is read before the key is removed below, since a missing key reads as not
    // cancelled.
    result.cancelled = !result.success && isCancelled(*state, key);
    state->cancelledLaunches.remove(key);
    // The figures are passed on whether the run succeeded, failed or threw.
    if (onFigures) {
        onFigures(run->figures);
    }
    co_return result;
}

} // namespace LaunchServiceDetail
