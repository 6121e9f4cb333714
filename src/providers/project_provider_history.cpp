// Launch history: roll backs, and the recording of every launch's end.
#include "providers/project_provider.h"
#include "services/launch_history.h"
#include "services/launch_recorder.h"
#include "services/launcher.h"
#include "utils/async_utils.h"

namespace {

// Nothing is emitted when the hub is destroyed or disposed while the entry is written. A notice
// the history holds is emitted first. launchHistoryChanged follows only when the write returned an
// id.
QCoro::Task<> recordAndTell(QPointer<ProjectProvider> hub, std::shared_ptr<LaunchHistory> history,
                            LaunchRecorder recorder, bool success) {
    auto recording = recorder.record(success);
    const std::optional<qint64> id = co_await std::move(recording);
    if (!hub || hub->isDisposed()) {
        co_return;
    }
    if (const QString notice = history->takeNotice(); !notice.isEmpty()) {
        Q_EMIT hub->launchHistoryNotice(notice);
    }
    if (id) {
        Q_EMIT hub->launchHistoryChanged(recorder.target());
    }
}

} // namespace

// Runs unawaited, so the launch's end is not held up by the write. The shared pointer copy keeps
// the history alive for as long as the write runs.
void ProjectProvider::recordInHistory(const LaunchRecorder& recorder, bool success) {
    AsyncUtils::startUnawaited(
        recordAndTell(QPointer<ProjectProvider>(this), m_launchHistory, recorder, success),
        QStringLiteral("Recording a launch in the history"));
}

// Only a successful entry with a bundle hash can be published again. The entry must belong to this
// target's launch key, and no launch may be tracked under that key, even one still reading its API
// key.
QCoro::Task<> ProjectProvider::rollBackLaunch(Project project, Site site, LaunchHistoryEntry entry) {
    if (m_disposed || !entry.success || entry.bundleHash.isEmpty()) {
        co_return;
    }
    const QString launchKey = Launcher::launchKey(project.path(), site.name);
    if (entry.target != launchKey || m_launches.contains(launchKey)) {
        co_return;
    }
    auto starting = startPublication(std::move(project), std::move(site), std::move(entry));
    co_await std::move(starting);
}
