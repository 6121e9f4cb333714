// The project list: adding, reordering, retrying and dismissing, the right-pane mode and the pane width.
#include "providers/project_provider.h"
#include "services/launch_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <algorithm>

namespace {
// Lower bound for the left pane's width; the clamp below never goes under it, even when the window
// is too narrow for the right-pane reserve.
constexpr double minimumLeftPaneWidth = 300;
constexpr double rightPaneReserve = 600;
constexpr double dividerWidth = 8;
} // namespace

// The task and site selections are cleared before the mode changes, so whatever the new mode, the
// right pane never shows a stale task or site.
void ProjectProvider::setRightPane(RightPaneMode mode) {
    m_selectedTask.reset();
    m_selectedSite.reset();
    m_rightPaneMode = std::move(mode);
}

void ProjectProvider::addImportingPath(const QString& path) {
    m_importingPaths.insert(path);
    Q_EMIT importsChanged();
}

// Returns false without signalling when the path was not importing, so callers can tell whether
// anything changed.
bool ProjectProvider::removeImportingPath(const QString& path) {
    if (!m_importingPaths.remove(path)) {
        return false;
    }
    Q_EMIT importsChanged();
    return true;
}

// Drops every entry for the path, duplicates included, by building a filtered copy; an unchanged
// size means nothing matched, and then no signal is sent.
void ProjectProvider::removeImportError(const QString& path) {
    ImportErrors copy;
    for (const auto& entry : m_importErrors) {
        if (entry.first != path) {
            copy.push_back(entry);
        }
    }
    if (copy.size() == m_importErrors.size()) {
        return;
    }
    m_importErrors = std::move(copy);
    Q_EMIT importsChanged();
}

// Overwrites the first entry for the path, or appends one, and always signals.
void ProjectProvider::setImportError(const QString& path, const QString& error) {
    ImportErrors copy = m_importErrors;
    const auto it =
        std::find_if(copy.begin(), copy.end(), [&](const auto& entry) { return entry.first == path; });
    if (it != copy.end()) {
        it->second = error;
    } else {
        copy.emplace_back(path, error);
    }
    m_importErrors = std::move(copy);
    Q_EMIT importsChanged();
}

// The QPointer lets the catch block tell whether the provider was destroyed while saveProjects was
// awaited.
QCoro::Task<> ProjectProvider::addProject(Project project) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    // A path already being imported or already listed is ignored, so a double submit adds nothing.
    if (m_importingPaths.contains(path) || indexOfPath(path) >= 0) {
        co_return;
    }
    addImportingPath(path);
    // A new attempt clears any earlier error shown for the same folder.
    removeImportError(path);
    notify();
    try {
        insertProjectAt(0, project);
        closeForm<PaneMode::CreatingProject>();
        startWatchingPackageJson(project);
        removeImportingPath(path);
        notify();
        co_await saveProjects();
    } catch (...) {
        if (!self) {
            co_return;
        }
        const QString error = currentErrorDisplayText();
        removeImportingPath(path);
        setImportError(path, error);
        // The index is looked up again after each removal because removal shifts the rows; this
        // undoes the insert even if the folder ended up listed more than once.
        for (qsizetype index = indexOfPath(path); index >= 0; index = indexOfPath(path)) {
            removeProjectAt(index);
        }
        stopWatchingPackageJson(project);
        notify();
    }
}

QCoro::Task<> ProjectProvider::reorderProjects(int oldIndex, int newIndex) {
    // newIndex may equal the size, meaning a drop after the last row.
    if (oldIndex < 0 || oldIndex >= m_projects.size() || newIndex < 0 || newIndex > m_projects.size()) {
        co_return;
    }
    // A downward target counts the slot before the dragged row is taken out. With three rows, 0 to
    // 3 becomes 2 (last), and 0 to 1 becomes 0, which moves nothing.
    if (newIndex > oldIndex) {
        --newIndex;
    }
    if (oldIndex != newIndex) {
        moveProject(oldIndex, newIndex);
        notify();
        co_await saveProjects();
    }
}

// The saved copy from preferences is reloaded, not any listed value; a reload error is shown with
// its own prefix, and a thrown error is shown as a retry failure.
QCoro::Task<> ProjectProvider::retryImportProject(QString path) {
    QPointer<ProjectProvider> self(this);
    addImportingPath(path);
    removeImportError(path);
    notify();
    try {
        const QList<Project> stored = co_await m_preferencesService.getProjects();
        if (!self) {
            co_return;
        }
        const auto entry =
            std::find_if(stored.begin(), stored.end(), [&](const Project& p) { return p.path() == path; });
        if (entry == stored.end()) {
            throw StateError(QStringLiteral("No stored project at ") + path);
        }
        const Result<Project> result = co_await m_projectService->reloadProject(*entry);
        if (!self) {
            co_return;
        }
        if (result.error()) {
            setImportError(path, QStringLiteral("Failed to reload: ") + *result.error());
        } else {
            insertProjectAt(0, result.value());
            startWatchingPackageJson(result.value());
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        setImportError(path, QStringLiteral("Retry failed: ") + currentErrorDisplayText());
    }
    // Reached after a success, a reload error or a caught exception; it is skipped only when the
    // provider is gone.
    removeImportingPath(path);
    notify();
}

void ProjectProvider::dismissImportError(const QString& path) {
    removeImportError(path);
    // Forgetting the saved entry is started without waiting for it, so the error disappears at
    // once.
    AsyncUtils::startUnawaited(removeProjectFromSaved(path), QStringLiteral("Forgetting ") + path);
    notify();
}

QCoro::Task<> ProjectProvider::updateProjectAfterConfiguration(Project updated) {
    const qsizetype index = indexOfPath(updated.path());
    // An update for a folder that is no longer listed, or that is being removed, is dropped, so
    // configuring cannot bring a folder back.
    if (index < 0 || m_removingPaths.contains(updated.path())) {
        co_return;
    }
    replaceWithReread(index, updated);
    closeForm<PaneMode::ConfiguringProject>();
    notify();
    co_await saveProjects();
}

void ProjectProvider::setLeftPaneWidth(double width, double windowWidth) {
    // Example: a window 1200 wide gives upper = max(300, 1200 − 600 − 8) = 592, so 700 becomes
    // 592. A window 800 wide gives 192, raised to 300, so the width stays at 300. The max keeps
    // std::clamp's lower bound no higher than its upper bound.
    const double upper = std::max(minimumLeftPaneWidth, windowWidth - rightPaneReserve - dividerWidth);
    m_leftPaneWidth = std::clamp(width, minimumLeftPaneWidth, upper);
    notify();
}

void ProjectProvider::showCreationForm() {
    setRightPane(PaneMode::CreatingProject{});
    notify();
}

void ProjectProvider::hideCreationForm() {
    closeForm<PaneMode::CreatingProject>();
    notify();
}

void ProjectProvider::showProjectConfiguration(const Project& project) {
    setRightPane(PaneMode::ConfiguringProject{project});
    notify();
}

void ProjectProvider::hideProjectConfiguration() {
    closeForm<PaneMode::ConfiguringProject>();
    notify();
}

void ProjectProvider::showLaunchCreation(const Project& project) {
    setRightPane(PaneMode::AddingLaunchTarget{project});
    notify();
}

void ProjectProvider::hideLaunchCreation() {
    closeForm<PaneMode::AddingLaunchTarget>();
    notify();
}

// m_removingPaths keeps a second removal of the same folder from running while the first is
// awaiting.
QCoro::Task<> ProjectProvider::removeProject(Project project) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    if (m_removingPaths.contains(path)) {
        co_return;
    }
    m_removingPaths.insert(path);
    // Any error is held until the folder leaves m_removingPaths, then rethrown, so a failed
    // removal does not leave the folder blocked.
    std::exception_ptr failure;
    try {
        // The value given may be older than the listed one (package.json was read again, or a run started,
        // meanwhile): the folder is what goes, with every run filed under it.
        QList<Project> records{project};
        if (const std::optional<Project> listed = listedRecord(path)) {
            records.append(*listed);
        }
        // Forms open for the folder close first, before they can write its package.json.
        const bool formsClosed = closeFormsOf(path);
        // Stopping starts before the launches end and before the first notify, but it is awaited
        // only afterwards.
        auto stopping = m_taskService->stopProjectTasks(project);
        const bool launchesChanged = endLaunchesOf(path, records);
        if (formsClosed || launchesChanged) {
            notify();
        }
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
        // A read of package.json still under way must not bring the folder back, and one that landed while
        // the tasks stopped left a newer record, which the selection may follow.
        m_readGenerations.insert(path, ++m_readCounter);
        // Held values keep what they read: the listed value of the same record may hold newer task and site
        // values (a run started since), and the selection may be one of those.
        if (const std::optional<Project> listed = listedRecord(path)) {
            records.append(*listed);
        }
        closeFormsOf(path);
        stopWatchingPackageJson(project);
        clearProjectBuffers(project);
        // Every listed copy of the path is removed, looking the index up again each time.
        for (qsizetype index = indexOfPath(path); index >= 0; index = indexOfPath(path)) {
            removeProjectAt(index);
        }
        // Selections are matched by identity against every record gathered, stale or listed, so a
        // selection taken from any of them is cleared.
        const auto ownsTask = [&](const Task& selected) {
            return std::any_of(records.begin(), records.end(), [&](const Project& record) {
                return std::any_of(record.tasks().begin(), record.tasks().end(),
                                   [&](const Task& task) { return task.isSameObject(selected); });
            });
        };
        const auto ownsSite = [&](const Site& selected) {
            return std::any_of(records.begin(), records.end(), [&](const Project& record) {
                return std::any_of(record.sites().begin(), record.sites().end(),
                                   [&](const Site& site) { return site.isSameObject(selected); });
            });
        };
        if (m_selectedTask && ownsTask(*m_selectedTask)) {
            m_selectedTask.reset();
        }
        if (m_selectedSite && ownsSite(*m_selectedSite)) {
            m_selectedSite.reset();
        }
        notify();
        co_await saveProjects();
    } catch (...) {
        failure = std::current_exception();
    }
    // The provider's own set is touched only while the provider still exists.
    if (self) {
        m_removingPaths.remove(path);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
