/*
 * Holds the project list shown in the window and keeps it in step with the stored list and with
 * each project's package.json. The constructor starts an unawaited load that reloads every stored
 * project; failures become import errors rather than rows. Writes of the stored list are chained
 * through m_lastStoreWrite, so each waits for the one before it. A watcher per project rereads its
 * package.json on change, and a generation counter lets only the newest reread land. dispose stops
 * tasks, the launcher, pending questions and watchers, and afterwards notify emits nothing.
 */
#include "providers/project_provider.h"

#include "base/app_config.h"
#include "platform/folder_watch.h"
#include "services/launch_history.h"
#include "services/launch_job.h"
#include "services/launcher.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "utils/async_utils.h"
#include "utils/circular_buffer.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace {

// Lets the next write of the stored list go when the current one ends, whichever way it ends.
class StoreWriteDone {
public:
    explicit StoreWriteDone(AsyncUtils::Completer<bool> done)
        : m_done(std::move(done)) {}
    // Completes whichever way the owning scope ends, including an exception or an early co_return,
    // so a later write never waits forever.
    ~StoreWriteDone() { m_done.complete(true); }
    // Not copyable, so only the one owner completes it.
    StoreWriteDone(const StoreWriteDone&) = delete;
    StoreWriteDone& operator=(const StoreWriteDone&) = delete;

private:
    AsyncUtils::Completer<bool> m_done;
};

} // namespace

ProjectProvider::ProjectProvider(QObject* parent)
    : QObject(parent)
    , m_projectService(std::make_unique<ProjectService>())
    , m_taskService(std::make_unique<TaskService>())
    , m_launcher(std::make_unique<Launcher>())
    , m_launchHistory(std::make_shared<LaunchHistory>())
    , m_preferencesService(PreferencesService::instance()) {
    AsyncUtils::startUnawaited(loadProjects(), QStringLiteral("Loading the project list"));
}

ProjectProvider::~ProjectProvider() {
    // dispose sets m_disposed, so an earlier explicit dispose is not repeated here.
    if (!m_disposed) {
        dispose();
    }
}

void ProjectProvider::notify() {
    if (!m_disposed) {
        Q_EMIT changed();
    }
}

// Linear search by path; -1 when no project has that path.
qsizetype ProjectProvider::indexOfPath(const QString& path) const {
    for (qsizetype i = 0; i < m_projects.size(); ++i) {
        if (m_projects[i].path() == path) {
            return i;
        }
    }
    return -1;
}

std::optional<Project> ProjectProvider::listedRecord(const QString& path) const {
    const qsizetype index = indexOfPath(path);
    return index >= 0 ? std::optional<Project>(m_projects[index]) : std::nullopt;
}

Project ProjectProvider::currentRecordOf(const Project& project) const {
    return listedRecord(project.path()).value_or(project);
}

// A matching path is not enough: the listed record must also pass isSameObject with `project`.
bool ProjectProvider::isListed(const Project& project) const {
    const qsizetype index = indexOfPath(project.path());
    return index >= 0 && m_projects[index].isSameObject(project);
}

void ProjectProvider::setProjects(QList<Project> projects) {
    m_projects = std::move(projects);
    Q_EMIT projectsReset();
}

void ProjectProvider::insertProjectAt(qsizetype index, const Project& project) {
    QList<Project> updated = m_projects;
    updated.insert(index, project);
    m_projects = std::move(updated);
    Q_EMIT projectInserted(index);
}

void ProjectProvider::removeProjectAt(qsizetype index) {
    QList<Project> updated = m_projects;
    updated.removeAt(index);
    m_projects = std::move(updated);
    Q_EMIT projectRemoved(index);
}

void ProjectProvider::moveProject(qsizetype from, qsizetype to) {
    QList<Project> updated = m_projects;
    updated.move(from, to);
    m_projects = std::move(updated);
    Q_EMIT projectMoved(from, to);
}

void ProjectProvider::replaceProjectAt(qsizetype index, const Project& project) {
    putChangedRecord(index, project);
    Q_EMIT projectReplaced(index);
}

// Unlike replaceProjectAt, emits no signal; the caller reports the change.
void ProjectProvider::putChangedRecord(qsizetype index, const Project& changed) {
    QList<Project> updated = m_projects;
    updated[index] = changed;
    m_projects = std::move(updated);
}

QCoro::Task<> ProjectProvider::loadProjects() {
    // The QPointer turns null if the provider is deleted while the coroutine is suspended; it is
    // checked after every co_await.
    QPointer<ProjectProvider> self(this);
    m_isLoading = true;
    notify();

    const QList<Project> stored = co_await m_preferencesService.getProjects();
    if (!self || m_disposed) {
        co_return;
    }
    QList<Project> loaded;
    ImportErrors errors;
    for (const Project& project : stored) {
        const Result<Project> result = co_await m_projectService->reloadProject(project);
        if (!self || m_disposed) {
            co_return;
        }
        // A project that fails to reload is left off the list and recorded with its path, which
        // saveProjects uses to keep it stored.
        if (result.error()) {
            errors.emplace_back(project.path(), *result.error());
        } else {
            loaded.append(result.value());
            startWatchingPackageJson(result.value());
        }
    }
    // The list is set once, after every reload, so projectsReset fires a single time.
    setProjects(std::move(loaded));
    m_importErrors = std::move(errors);
    Q_EMIT importsChanged();
    m_isLoading = false;
    notify();
}

void ProjectProvider::dispose() {
    if (m_disposed) {
        return;
    }
    disposeTasks();
    m_launcher->dispose();
    // Starts still reading their API key go no further.
    for (const QString& launchKey : m_launches.keys()) {
        dropUnstartedLaunch(launchKey);
    }
    // A launch waiting for a team would otherwise wait forever; its flag is set, so it ends cancelled.
    for (Launch& launch : m_launches) {
        launch.hasTeamTurn = false;
        // std::exchange clears the pending question and tests whether there was one; it is
        // answered only if the launch has a job.
        if (std::exchange(launch.teamQuestion, std::nullopt) && launch.job) {
            launch.job->answerTeam(TeamSelectionCancelled{});
        }
        if (std::exchange(launch.hostKeyQuestion, std::nullopt) && launch.job) {
            launch.job->answerHostKey(false);
        }
    }
    clearTaskBuffers();
    for (FolderWatch* watch : std::as_const(m_packageJsonWatchers)) {
        delete watch;
    }
    m_packageJsonWatchers.clear();
    // Set last, so notify and the checks above still see the provider as live during teardown.
    m_disposed = true;
}

QCoro::Task<> ProjectProvider::saveProjects() {
    // Encoding runs on a worker, so two writes started close together could land in either order: each
    // waits for the one before it. The list is the one of this moment.
    QList<Project> projects = m_projects;
    QSet<QString> failed;
    for (const auto& entry : m_importErrors) {
        failed.insert(entry.first);
    }
    PreferencesService& preferences = m_preferencesService;
    // Takes the previous write's completer and installs a fresh one; this write waits on the old
    // one, and the next write will wait on the new one.
    const std::optional<AsyncUtils::Completer<bool>> previous =
        std::exchange(m_lastStoreWrite, AsyncUtils::Completer<bool>());
    // Completes the completer just installed when this coroutine ends, whether or not the save
    // succeeds.
    const StoreWriteDone done(*m_lastStoreWrite);
    if (previous) {
        co_await *previous;
    }
    // With no failed imports the current list is saved as it is, dropping anything stored but no
    // longer listed.
    if (!failed.isEmpty()) {
        // A folder that failed to load stays stored until it is dismissed: a project on a drive that is away
        // today must not vanish from the list because another project was added meanwhile.
        for (const Project& entry : co_await preferences.getProjects()) {
            const bool listed = std::any_of(projects.begin(), projects.end(),
                                            [&](const Project& p) { return p.path() == entry.path(); });
            // Example: stored A, B with B failed, listed A, C; A is listed and C is not stored, so
            // only B is appended and A, C, B is saved.
            if (failed.contains(entry.path()) && !listed) {
                projects.append(entry);
            }
        }
    }
    co_await preferences.saveProjects(std::move(projects));
}

// `path` is taken by value, so the coroutine keeps its own copy across suspensions.
QCoro::Task<> ProjectProvider::removeProjectFromSaved(QString path) {
    PreferencesService& preferences = m_preferencesService;
    const std::optional<AsyncUtils::Completer<bool>> previous =
        std::exchange(m_lastStoreWrite, AsyncUtils::Completer<bool>());
    const StoreWriteDone done(*m_lastStoreWrite);
    try {
        // Read and written in its turn: a write of the list in between would otherwise be undone.
        if (previous) {
            co_await *previous;
        }
        // Read only after the previous write finished, so this removal works on the latest stored
        // list.
        const QList<Project> stored = co_await preferences.getProjects();
        QList<Project> kept;
        for (const Project& project : stored) {
            if (project.path() != path) {
                kept.append(project);
            }
        }
        co_await preferences.saveProjects(kept);
    } catch (...) {
        // Nothing to show: the row is already gone, and a stale entry only fails again at the next start.
        qCWarning(lcHub).noquote() << "Could not remove" << path
                                   << "from the stored project list:" << currentErrorDisplayText();
    }
}

void ProjectProvider::startWatchingPackageJson(const Project& project) {
    const QString path = project.path();
    // Skipped when disposed, when the path is already watched, or when the folder has no
    // package.json.
    if (m_disposed || m_packageJsonWatchers.contains(path) ||
        !QFileInfo::exists(ProjectService::packageJsonPath(path))) {
        return;
    }
    auto* watch = new FolderWatch(path, QStringLiteral("package.json"), this);
    // Normalized once, so each event path is compared lexically against the same form.
    const QString watchedFile = Project::lexicalNormalize(watch->filePath());
    connect(
        watch, &FolderWatch::changed, this, [this, path, watchedFile](const QString& eventPath, auto kind) {
            if (Project::lexicalNormalize(eventPath) == watchedFile &&
                kind != FolderWatch::ChangeKind::deleted) {
                AsyncUtils::startUnawaited(reloadProjectFromPath(path), QStringLiteral("Reloading ") + path);
            }
        });
    m_packageJsonWatchers.insert(path, watch);
}

void ProjectProvider::stopWatchingPackageJson(const Project& project) {
    if (FolderWatch* watch = m_packageJsonWatchers.take(project.path())) {
        delete watch;
    }
}

QCoro::Task<> ProjectProvider::reloadProjectFromPath(QString path) {
    QPointer<ProjectProvider> self(this);
    const qsizetype index = indexOfPath(path);
    if (index < 0) {
        co_return;
    }
    // Reads run on workers and can finish in any order; only the newest read of the folder may land.
    const quint64 generation = ++m_readCounter;
    m_readGenerations.insert(path, generation);
    const Result<Project> result = co_await m_projectService->reloadProject(m_projects[index]);
    if (!self || m_disposed || m_readGenerations.value(path) != generation) {
        co_return;
    }
    m_readGenerations.remove(path);
    // A failed reread leaves the existing record as it was.
    if (result.error()) {
        co_return;
    }
    // Looked up again: the list may have changed while the read was running.
    const qsizetype now = indexOfPath(path);
    if (now < 0) {
        co_return;
    }
    replaceWithReread(now, result.value());
    notify();
}
