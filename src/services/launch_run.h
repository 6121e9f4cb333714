#pragma once

// The steps of a launch (and of a roll back, which publishes an earlier bundle again) as they are reported,
// and the steps both share. Internal to the launch_service*.cpp files.

#include "publish/launch_steps.h"
#include "services/launch_service_p.h"

#include <functional>
#include <memory>
#include <optional>

namespace LaunchServiceDetail {

using LaunchRun = LaunchSteps;

using RunPtr = std::shared_ptr<LaunchRun>;

// The message of a step ended by a cancellation.
[[nodiscard]] QString cancelledMessage();

// The step "Discovering protocol"; none when the launch was cancelled meanwhile (the step then failed).
QCoro::Task<std::optional<DiscoveryResult>> discoveryStep(StatePtr state, RunPtr run, QString key,
                                                          QString service);

// What "/suggest" answered, and the team the launch goes on with.
struct Suggestion {
    SuggestResponse response;
    std::optional<QString> teamId;
};
// The step "Suggesting bundle": "/suggest" with the bundle hash, and the team question when the domain
// belongs to a team. Leaves the step open for the caller to complete. None when the step failed (cancelled,
// no team chosen, the team refused).
QCoro::Task<std::optional<Suggestion>> suggestionStep(StatePtr state, RunPtr run, QString key,
                                                      DiscoveryResult discovery, QString apiKey,
                                                      QString domain, QByteArray bundleHash,
                                                      LaunchService::TeamSelectionCallback onTeamSelection);

// The step "Finalizing launch" for a bundle the service holds; whether it succeeded.
QCoro::Task<bool> finalizeStep(StatePtr state, RunPtr run, QString key, QString apiBase, QString apiKey,
                               QString domain, QByteArray bundleHash, std::optional<QString> teamId);

// Runs a sequence under the launch's key (its cancellation flag exists meanwhile) and never fails: an error
// fails the open step. At the end `onFigures` gets the run's figures.
QCoro::Task<LaunchResult> runGuarded(StatePtr state, QString key, RunPtr run,
                                     std::function<QCoro::Task<LaunchResult>()> sequence,
                                     LaunchService::FiguresCallback onFigures);

} // namespace LaunchServiceDetail
