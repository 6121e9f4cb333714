/*
 * Builds and writes the history entry of one launch. State is shared between the recorder and the
 * callbacks from follow() and collect(), which keep filling it as the launch reports. follow()
 * keeps the last failed step and collect() the final figures. record() builds the entry from them
 * on the calling thread, then writes it with the published file table in a worker.
 */
#include "services/launch_recorder.h"

#include "protocol/bundle.h"
#include "protocol/bundle_files.h"
#include "services/launch_history.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QDateTime>
#include <QElapsedTimer>

struct LaunchRecorder::State {
    std::shared_ptr<LaunchHistory> history;
    QString target;
    QString domain;
    std::optional<LaunchHistoryEntry> source;
    // Wall-clock start for the entry's time; the duration comes from clock, which the constructor
    // starts.
    QDateTime started = QDateTime::currentDateTime();
    QElapsedTimer clock;
    std::optional<LaunchStep> failedStep;
    LaunchFigures figures;
};

LaunchRecorder::LaunchRecorder(std::shared_ptr<LaunchHistory> history, QString target, QString domain,
                               std::optional<LaunchHistoryEntry> source)
    : m_state(std::make_shared<State>()) {
    m_state->history = std::move(history);
    m_state->target = std::move(target);
    m_state->domain = std::move(domain);
    m_state->source = std::move(source);
    m_state->clock.start();
}

LaunchService::StepCallback LaunchRecorder::follow(LaunchService::StepCallback next) const {
    return [state = m_state, next = std::move(next)](LaunchStep step) {
        if (step.status == LaunchStepStatus::failed) {
            // Only the latest failed step is kept; a later failure replaces an earlier one.
            state->failedStep = step;
        }
        if (next) {
            next(std::move(step));
        }
    };
}

QString LaunchRecorder::target() const {
    return m_state->target;
}

LaunchService::FiguresCallback LaunchRecorder::collect() const {
    return [state = m_state](const LaunchFigures& figures) { state->figures = figures; };
}

LaunchHistoryEntry LaunchRecorder::entryFor(bool success) const {
    const State& state = *m_state;
    const LaunchFigures& figures = state.figures;
    LaunchHistoryEntry entry;
    entry.target = state.target;
    entry.domain = state.domain;
    entry.kind = state.source ? LaunchHistoryEntry::Kind::rollback : LaunchHistoryEntry::Kind::launch;
    entry.time = state.started;
    entry.durationMs = state.clock.elapsed();
    entry.success = success;
    // Failure details go only into a failed entry, and only when some step failed.
    if (!success && state.failedStep) {
        entry.failedStep = state.failedStep->title;
        entry.failureMessage = state.failedStep->message.value_or(QString());
    }
    // An empty hash gives empty text instead of being formatted.
    entry.bundleHash = figures.bundleHash.isEmpty() ? QString() : BundleBuilder::hashText(figures.bundleHash);
    if (state.source) {
        // Nothing was built: the published files are those of the launch rolled back to.
        entry.rolledBackFrom = state.source->id;
        entry.fileCount = state.source->fileCount;
        entry.totalBytes = state.source->totalBytes;
        // Every part of the source counts as reused, for example 3 uploaded and 5 reused give 8.
        entry.partsReused = state.source->partsUploaded + state.source->partsReused;
    } else {
        entry.fileCount = figures.fileCount;
        entry.totalBytes = figures.totalBytes;
        entry.partsUploaded = figures.partsUploaded;
        // For example 10 parts with 4 uploaded give 6 reused; a failed launch reuses none.
        entry.partsReused = success ? figures.partSizes.size() - figures.partsUploaded : 0;
        entry.bytesSent = figures.bytesSent;
    }
    return entry;
}

QCoro::Task<std::optional<qint64>> LaunchRecorder::record(bool success) const {
    std::shared_ptr<State> state = m_state;
    const LaunchHistoryEntry entry = entryFor(success);
    auto writing =
        AsyncUtils::runInWorker([state, entry, figures = state->figures]() -> std::optional<qint64> {
            try {
                FileTable files;
                // Only a successful launch stores a file table; a failed one is written with an
                // empty table.
                if (entry.success) {
                    files = state->source ? state->history->filesBlocking(state->source->id)
                                          : BundleFiles::fileTable(figures.bundleBytes, figures.partSizes);
                }
                return state->history->recordBlocking(entry, files);
            } catch (...) {
                qCWarning(lcLaunch) << "Could not record the launch of" << entry.target
                                    << "in the history:" << currentErrorDisplayText();
                return std::nullopt;
            }
        });
    co_return co_await std::move(writing);
}
