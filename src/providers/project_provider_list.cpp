// The project list: adding, reordering, retrying and dismissing, the right-pane mode and the pane width.
#include "providers/project_provider.h"
#include "services/launch_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "services/task_service.h"
#include "utils/errors.h"

#include <algorithm>

namespace {
constexpr double minimumLeftPaneWidth = 300;
constexpr double rightPaneReserve = 600;
constexpr double dividerWidth = 8;
} // namespace

void ProjectProvider::clearRightPane() {
    m_selectedTask.reset();
    m_selectedSite.reset();
    m_isCreationFormVisible = false;
    m_projectToConfigure.reset();
    m_launchCreationProject.reset();
    m_isSettingsVisible = false;
}

void ProjectProvider::addImportingPath(const QString& path) {
    m_importingPaths.insert(path);
    Q_EMIT importsChanged();
}

bool ProjectProvider::removeImportingPath(const QString& path) {
    if (!m_importingPaths.remove(path)) {
        return false;
    }
    Q_EMIT importsChanged();
    return true;
}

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

QCoro::Task<> ProjectProvider::addProject(Project project) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    if (m_importingPaths.contains(path) || indexOfPath(path) >= 0) {
        co_return;
    }
    addImportingPath(path);
    removeImportError(path);
    notify();
    try {
        insertProjectAt(0, project);
        m_isCreationFormVisible = false;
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
        for (qsizetype index = indexOfPath(path); index >= 0; index = indexOfPath(path)) {
            removeProjectAt(index);
        }
        stopWatchingPackageJson(project);
        notify();
    }
}

QCoro::Task<> ProjectProvider::reorderProjects(int oldIndex, int newIndex) {
    if (oldIndex < 0 || oldIndex >= m_projects.size() || newIndex < 0 || newIndex > m_projects.size()) {
        co_return;
    }
    if (newIndex > oldIndex) {
        --newIndex;
    }
    if (oldIndex != newIndex) {
        moveProject(oldIndex, newIndex);
        notify();
        co_await saveProjects();
    }
}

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
        if (result.error) {
            setImportError(path, QStringLiteral("Failed to reload: ") + *result.error);
        } else {
            insertProjectAt(0, *result.value);
            startWatchingPackageJson(*result.value);
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        setImportError(path, QStringLiteral("Retry failed: ") + currentErrorDisplayText());
    }
    removeImportingPath(path);
    notify();
}

void ProjectProvider::dismissImportError(const QString& path) {
    removeImportError(path);
    removeProjectFromSaved(path);
    notify();
}

QCoro::Task<> ProjectProvider::removeProjectFromSaved(QString path) {
    try {
        PreferencesService& preferences = m_preferencesService;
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
    }
}

QCoro::Task<> ProjectProvider::updateProjectAfterConfiguration(Project updated) {
    const qsizetype index = indexOfPath(updated.path());
    if (index < 0) {
        co_return;
    }
    replaceProjectAt(index, updated);
    m_projectToConfigure.reset();
    notify();
    co_await saveProjects();
}

void ProjectProvider::setLeftPaneWidth(double width, double windowWidth) {
    const double upper = std::max(minimumLeftPaneWidth, windowWidth - rightPaneReserve - dividerWidth);
    m_leftPaneWidth = std::clamp(width, minimumLeftPaneWidth, upper);
    notify();
}

void ProjectProvider::showCreationForm() {
    clearRightPane();
    m_isCreationFormVisible = true;
    notify();
}

void ProjectProvider::hideCreationForm() {
    m_isCreationFormVisible = false;
    notify();
}

void ProjectProvider::showProjectConfiguration(const Project& project) {
    clearRightPane();
    m_projectToConfigure = project;
    notify();
}

void ProjectProvider::hideProjectConfiguration() {
    m_projectToConfigure.reset();
    notify();
}

void ProjectProvider::showLaunchCreation(const Project& project) {
    clearRightPane();
    m_launchCreationProject = project;
    notify();
}

void ProjectProvider::hideLaunchCreation() {
    m_launchCreationProject.reset();
    notify();
}

QCoro::Task<> ProjectProvider::removeProject(Project project) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    if (m_removingPaths.contains(path)) {
        co_return;
    }
    m_removingPaths.insert(path);
    std::exception_ptr failure;
    try {
        std::vector<QCoro::Task<>> stops;
        for (const Task& task : project.tasks()) {
            if (m_taskService->isTaskRunning(project, task)) {
                stops.push_back(m_taskService->stopTask(project, task));
            }
        }
        for (const Site& site : project.sites()) {
            if (site.status == TaskStatus::running) {
                m_launchService->cancelLaunch(LaunchService::launchKey(path, site.name));
            }
        }
        cancelTeamSelection();
        for (QCoro::Task<>& stop : stops) {
            co_await std::move(stop);
        }
        if (!self) {
            co_return;
        }
        stopWatchingPackageJson(project);
        clearProjectBuffers(project);
        for (qsizetype index = 0; index < m_projects.size();) {
            if (m_projects[index].isSameObject(project)) {
                removeProjectAt(index);
            } else {
                ++index;
            }
        }
        if (m_selectedTask &&
            std::any_of(project.tasks().begin(), project.tasks().end(),
                        [&](const Task& task) { return task.isSameObject(*m_selectedTask); })) {
            m_selectedTask.reset();
        }
        if (m_selectedSite &&
            std::any_of(project.sites().begin(), project.sites().end(),
                        [&](const Site& site) { return site.isSameObject(*m_selectedSite); })) {
            m_selectedSite.reset();
        }
        notify();
        co_await saveProjects();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_removingPaths.remove(path);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
