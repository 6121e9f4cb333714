#pragma once

#include "models/project.h"
#include "models/team.h"
#include "utils/async_utils.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

class CircularBuffer;
class FolderWatch;
class PreferencesService;
class ProjectService;
class TaskService;

// The one change-notifying object that holds the application's state: every view reads it and every user
// action goes through it. Each operation that changes what the views read ends with one changed() signal.
class ProjectProvider : public QObject {
    Q_OBJECT
public:
    // Insertion-ordered map of folder path to error text.
    using ImportErrors = std::vector<std::pair<QString, QString>>;

    explicit ProjectProvider(QObject* parent = nullptr);
    ~ProjectProvider() override;

    // --- State read by the views ---
    [[nodiscard]] const QList<Project>& projects() const { return m_projects; }
    [[nodiscard]] const std::optional<Task>& selectedTask() const { return m_selectedTask; }
    [[nodiscard]] const std::optional<Site>& selectedSite() const { return m_selectedSite; }
    [[nodiscard]] bool isCreationFormVisible() const { return m_isCreationFormVisible; }
    [[nodiscard]] const std::optional<Project>& projectToConfigure() const { return m_projectToConfigure; }
    [[nodiscard]] const std::optional<Project>& launchCreationProject() const { return m_launchCreationProject; }
    [[nodiscard]] bool isSettingsVisible() const { return m_isSettingsVisible; }
    [[nodiscard]] double leftPaneWidth() const { return m_leftPaneWidth; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const QSet<QString>& importingPaths() const { return m_importingPaths; }
    [[nodiscard]] const ImportErrors& importErrors() const { return m_importErrors; }
    [[nodiscard]] const std::optional<QString>& bannerMessage() const { return m_bannerMessage; }
    [[nodiscard]] const std::optional<QString>& prefilledService() const { return m_prefilledService; }
    [[nodiscard]] const QList<Team>& availableTeams() const { return m_availableTeams; }
    [[nodiscard]] const QString& adminUrl() const { return m_adminUrl; }
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // --- Start-up and shutdown ---
    // Rereads every stored project from its folder; errors become rows of importErrors.
    QCoro::Task<> loadProjects();
    // Stops tasks in the background, cancels launches, ends the watches; no notification after this.
    void dispose();

    // --- Tasks ---
    // The play/stop button of a task row: stops the task when it runs or is starting, starts it otherwise.
    QCoro::Task<> toggleTask(Project project, Task task);
    // Shows a task's output in the right pane without running it.
    void selectTask(const Task& task);
    // Recent output per task key, since each task's last start.
    [[nodiscard]] const QHash<QString, std::shared_ptr<CircularBuffer>>& taskBuffers() const { return m_taskBuffers; }
    [[nodiscard]] TaskService& taskService() const { return *m_taskService; }

Q_SIGNALS:
    void changed();

private:
    void notify();
    QCoro::Task<> saveProjects();
    void startWatchingPackageJson(const Project& project);
    void stopWatchingPackageJson(const Project& project);
    QCoro::Task<> reloadProjectFromPath(QString path);
    [[nodiscard]] qsizetype indexOfPath(const QString& path) const;

    // Tasks (project_provider_tasks.cpp).
    struct TaskOutputFlush;
    void updateTask(const Project& project, const Task& oldTask, const Task& newTask);
    CircularBuffer& getOrCreateBuffer(const Project& project, const Task& task);
    void clearBuffer(const Project& project, const Task& task);
    void clearProjectBuffers(const Project& project);
    void onTaskOutput(const Project& project, const QString& taskName, const QString& key, const QString& chunk);
    void onTaskExit(const Project& project, const QString& taskName, int exitCode);
    void flushTaskOutput(const QString& key);
    void disposeTasks();
    void clearTaskBuffers();

    // Collaborators.
    std::unique_ptr<ProjectService> m_projectService;
    std::unique_ptr<TaskService> m_taskService;
    PreferencesService& m_preferencesService;

    // State.
    QList<Project> m_projects;
    std::optional<Task> m_selectedTask;
    std::optional<Site> m_selectedSite;
    bool m_isCreationFormVisible = false;
    std::optional<Project> m_projectToConfigure;
    std::optional<Project> m_launchCreationProject;
    bool m_isSettingsVisible = false;
    double m_leftPaneWidth = 300;
    bool m_isLoading = true;
    QSet<QString> m_removingPaths;
    QSet<QString> m_importingPaths;
    ImportErrors m_importErrors;
    QHash<QString, FolderWatch*> m_packageJsonWatchers;
    std::optional<QString> m_bannerMessage;
    std::optional<QString> m_prefilledService;
    std::optional<Project> m_pendingLaunchProject;
    std::optional<Site> m_pendingLaunchSite;
    std::optional<AsyncUtils::Completer<TeamSelectionResult>> m_pendingTeamSelection;
    QList<Team> m_availableTeams;
    QString m_adminUrl;
    bool m_disposed = false;
    QHash<QString, std::shared_ptr<CircularBuffer>> m_taskBuffers;
    QHash<QString, std::shared_ptr<TaskOutputFlush>> m_taskOutputFlushes;
};
