#pragma once

#include "models/launch_history_entry.h"
#include "services/launch_service.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class LaunchHistory;

// Follows one launch or roll back of a launch target and writes its history entry at the end: when it
// started, how long it took, the step it failed on with that step's message, and its figures. The app's hub
// and the command line record their launches through it.
class LaunchRecorder {
public:
    // `source`: for a roll back, the entry it publishes again (its file table becomes the new entry's).
    LaunchRecorder(std::shared_ptr<LaunchHistory> history, QString target, QString domain,
                   std::optional<LaunchHistoryEntry> source = std::nullopt);

    // The launch's step reports pass through here on their way to `next`.
    [[nodiscard]] LaunchService::StepCallback follow(LaunchService::StepCallback next) const;

    // Takes what the launch sent and published: pass it as the launch's `onFigures`.
    [[nodiscard]] LaunchService::FiguresCallback collect() const;

    // Writes the entry for the launch's end, reading the file table it published off the GUI thread. History
    // never stands in the way of a launch: a failure to record is logged and yields none.
    QCoro::Task<std::optional<qint64>> record(bool success) const;

    // The launch target's key.
    [[nodiscard]] QString target() const;

    // The entry that record() writes, without its change counts (the store fills them in).
    [[nodiscard]] LaunchHistoryEntry entryFor(bool success) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
