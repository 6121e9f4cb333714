#pragma once

#include "models/launch_history_entry.h"
#include "models/project.h"
#include "models/team.h"
#include "providers/host_key_question.h"
#include "providers/right_pane_mode.h"
#include "providers/team_question.h"
#include "utils/async_utils.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>
#include <vector>

class CircularBuffer;
class FolderWatch;
class LaunchHistory;
class LaunchJob;
class LaunchRecorder;
class Launcher;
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
    [[nodiscard]] const RightPaneMode& rightPaneMode() const { return m_rightPaneMode; }
    [[nodiscard]] double leftPaneWidth() const { return m_leftPaneWidth; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    [[nodiscard]] const QSet<QString>& importingPaths() const { return m_importingPaths; }
    [[nodiscard]] const ImportErrors& importErrors() const { return m_importErrors; }
    // The open team question, until it is answered.
    [[nodiscard]] const std::optional<TeamQuestion>& teamQuestion() const;
    // The host key question that has waited longest, until it is answered or its launch ends.
    [[nodiscard]] std::optional<HostKeyQuestion> hostKeyQuestion() const;
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    // --- Start-up and shutdown ---
    // Rereads every stored project from its folder; errors become rows of importErrors.
    QCoro::Task<> loadProjects();
    // Stops tasks in the background, cancels launches, ends the watches; no notification after this.
    void dispose();

    // --- The project list ---
    // Adds an imported project first in the list (ignored when its path is already listed or importing).
    QCoro::Task<> addProject(Project project);
    // Moves a project; newIndex is the insertion position before the move, as list views report it.
    QCoro::Task<> reorderProjects(int oldIndex, int newIndex);
    // Reloads a project that failed to load, from its stored entry.
    QCoro::Task<> retryImportProject(QString path);
    // Drops an error row and the folder's stored entry.
    void dismissImportError(const QString& path);
    // Puts the re-read project in place after the configuration form saved it, and closes the form.
    QCoro::Task<> updateProjectAfterConfiguration(Project updated);
    // Clamps the wanted width to [300, window width - 608] (at least 300).
    void setLeftPaneWidth(double width, double windowWidth);

    // Ends everything of the project (its tasks, those still starting too; its launches, whatever a stale
    // record says; a launch waiting for an API key; its open forms and team questions), then takes the
    // folder out of the list and the stored list.
    QCoro::Task<> removeProject(Project project);

    // --- Launches ---
    // The user's answer to `question` (true: trust the server's key); ignored when its launch no longer asks
    // it.
    void answerHostKey(const HostKeyQuestion& question, bool trust);
    // The play/stop button of a launch target row: cancels the launch running under the target's key (or a
    // start still reading its API key), or starts one (after asking for an API key through the settings form
    // when none is stored). Whether a launch runs is the hub's map of jobs' answer, not the record's status.
    QCoro::Task<> toggleLaunch(Project project, Site site);
    // Puts the project re-read after a launch target was added in place, closes the form and launches the
    // new target at once.
    QCoro::Task<> updateProjectAfterLaunchCreation(Project updated);
    // Closes the settings form after a save; a launch that waited for an API key starts again.
    void hideSettings();
    // Closes the settings form without a save (Cancel, the close button): a launch that waited for an API key
    // is abandoned, its target goes back to idle, and notice() says why nothing was published.
    void cancelSettings();
    [[nodiscard]] Launcher& launcher() const { return *m_launcher; }
    // Whether a launch or roll back of the launch key is under way (started, not ended yet).
    [[nodiscard]] bool isLaunchRunning(const QString& launchKey) const;
    // --- Launch history (project_provider_history.cpp) ---
    // Every launch and roll back the hub runs is recorded here when it ends.
    [[nodiscard]] const std::shared_ptr<LaunchHistory>& launchHistory() const { return m_launchHistory; }
    // Publishes an earlier successful launch of the target again (as a launch is started: its API key, its
    // steps in the site, its team question), when no launch of the target runs.
    QCoro::Task<> rollBackLaunch(Project project, Site site, LaunchHistoryEntry entry);

    // --- Right-pane mode: each show replaces the mode (and the selection); each hide ends its own form only
    // ---
    void showCreationForm();
    void hideCreationForm();
    void showProjectConfiguration(const Project& project);
    void hideProjectConfiguration();
    void showLaunchCreation(const Project& project);
    void hideLaunchCreation();
    void selectLaunch(const Site& site);
    // Opens the settings form; with neither text given, a launch waiting for an API key is dropped.
    void showSettings(std::optional<QString> bannerMessage = std::nullopt,
                      std::optional<QString> prefilledService = std::nullopt);

    // --- Answers to the pending team question (each does nothing when none is pending) ---
    // One question is open at a time; a launch that asks meanwhile waits in line and is asked once the open
    // question's launch is done with it (answered with a team or cancelled, or that launch ended). Refresh
    // and team creation keep the turn with the asking launch, which asks again.
    void completeTeamSelection(const QString& teamId);
    void cancelTeamSelection();
    void refreshTeamList();
    void requestTeamCreation();
    // Whether the open team question was asked by the launch of `site` (a site record of a listed project):
    // the team tile shows under that launch target only.
    [[nodiscard]] bool isTeamSelectionPendingFor(const Site& site) const;

    // --- Tasks ---
    // The play/stop button of a task row: stops the task when it runs or is starting, starts it otherwise.
    QCoro::Task<> toggleTask(Project project, Task task);
    // Shows a task's output in the right pane without running it.
    void selectTask(const Task& task);
    // Recent output per task key, since each task's last start.
    [[nodiscard]] const QHash<QString, std::shared_ptr<CircularBuffer>>& taskBuffers() const {
        return m_taskBuffers;
    }
    // The output of the task filed under `taskKey` (TaskUtils::getTaskKey) as it stands now; "" when it has
    // none. A task record's own output is set when its run ends.
    [[nodiscard]] QString taskOutput(const QString& taskKey) const;
    [[nodiscard]] TaskService& taskService() const { return *m_taskService; }

    // --- Project creation ---
    // Creates the folder `name` under `parentDirectory` from a template, showing its "create" task meanwhile.
    QCoro::Task<> createAndAddProject(QString parentDirectory, QString name, ProjectType type);
    // Runs a failed creation again with the template it was started with: the steps that did not finish run
    // again, and it succeeds only when the project is as complete as a first creation leaves it.
    QCoro::Task<> retryCreateProject(Project project);

Q_SIGNALS:
    // Something the views read changed. Every operation that changes state ends with it.
    void changed();

    // Precise notifications beside changed(), so that a view can update one row instead of rebuilding. Each
    // is emitted once the state it describes is in place, before the changed() of the same operation.
    // The whole project list was replaced (the stored list was read).
    void projectsReset();
    // m_projects gained a project at `index`.
    void projectInserted(qsizetype index);
    // The project at `index` left the list.
    void projectRemoved(qsizetype index);
    // A project moved from `from` to `to` (its index after the move).
    void projectMoved(qsizetype from, qsizetype to);
    // The record at `index` is a different project object now (reloaded, reconfigured, created): its name,
    // tasks and sites may all differ.
    void projectReplaced(qsizetype index);
    // The status or exit code of the task at `taskIndex` of the listed project at `projectPath` changed.
    void taskChanged(const QString& projectPath, qsizetype taskIndex);
    // The status or steps of the site at `siteIndex` of the listed project at `projectPath` changed.
    void siteChanged(const QString& projectPath, qsizetype siteIndex);
    // The importing paths or the import errors changed.
    void importsChanged();
    // The output of the task filed under `taskKey` grew or was cleared: read what is new from its buffer
    // (taskBuffers()). At most once per frame and task. Output alone emits no changed().
    void taskOutputAppended(const QString& taskKey);
    // A launch or roll back of the target (its launch key) was written to the launch history.
    void launchHistoryChanged(const QString& target);
    // The launch history had to be set aside and started afresh; `message` says so and where it went.
    void launchHistoryNotice(const QString& message);
    // Something the user asked for did not happen, in words for the window's message bar.
    void notice(const QString& message);

private:
    void notify();
    // Writes of the stored list run one after the other, in the order they were asked for.
    QCoro::Task<> saveProjects();
    void startWatchingPackageJson(const Project& project);
    void stopWatchingPackageJson(const Project& project);
    QCoro::Task<> reloadProjectFromPath(QString path);
    [[nodiscard]] qsizetype indexOfPath(const QString& path) const;
    // The listed record of the folder, if the folder is listed.
    [[nodiscard]] std::optional<Project> listedRecord(const QString& path) const;
    // The record a run reports to: the folder's listed record (which may be a newer read than the one the
    // run started with), or `project` itself once the folder left the list.
    [[nodiscard]] Project currentRecordOf(const Project& project) const;
    // Whether this very project object is in the list (not an older record of the same folder).
    [[nodiscard]] bool isListed(const Project& project) const;
    // The only ways m_projects changes. Each builds a new list (views holding the old list see a different
    // object) and emits its precise signal; the caller notifies.
    void setProjects(QList<Project> projects);
    void insertProjectAt(qsizetype index, const Project& project);
    void removeProjectAt(qsizetype index);
    void moveProject(qsizetype from, qsizetype to);
    void replaceProjectAt(qsizetype index, const Project& project);
    // Puts a changed value of the listed record at `index` in its place (a new list, as above); the caller
    // emits the row's signal.
    void putChangedRecord(qsizetype index, const Project& changed);

    // Run state across re-reads of package.json (project_provider_runs.cpp).
    // Puts a fresh read of the listed folder at `index`, carrying the run state over; one projectReplaced.
    void replaceWithReread(qsizetype index, const Project& fresh);
    // The fresh record with the status, exit code, output and steps its tasks' and sites' namesakes in
    // `previous` have (a run under a key that no namesake shows, as the services know it, shows as running);
    // a selection of such a namesake moves to the fresh copy.
    [[nodiscard]] Project carryRunState(const Project& previous, Project fresh);
    // Closes the configuration and launch-target forms when they are open for the folder.
    bool closeFormsOf(const QString& path);
    // Cancels every launch of the folder by key (the sites of `records` and every launch this hub started
    // there), drops its starts and its launch waiting for an API key, and ends its team questions. Returns
    // whether anything the views read changed.
    bool endLaunchesOf(const QString& path, const QList<Project>& records);
    // Clears the selection and shows `mode`.
    void setRightPane(RightPaneMode mode);
    // Ends the form of the kind `Mode` when it is the one shown.
    template <typename Mode> bool closeForm();
    // The importing paths and the import errors change only through these; each emits importsChanged().
    void addImportingPath(const QString& path);
    bool removeImportingPath(const QString& path);
    void removeImportError(const QString& path);
    void setImportError(const QString& path, const QString& error);
    QCoro::Task<> removeProjectFromSaved(QString path);
    // Replaces `old` in the project's site list, when `project` is the listed record of its folder; the
    // selection follows either way.
    void updateLaunchTarget(const Project& project, const Site& old, const Site& replacement);
    // The team question (project_provider_teams.cpp).
    // Answers the pending team question, if any; returns whether there was one. The turn stays with its
    // launch until releaseTeamTurn().
    bool answerTeamSelection(TeamSelectionResult answer);
    // Frees the turn of the launch whose question was open and asks the next waiting question.
    void releaseTeamTurn();
    // Ends the team questions of one launch: its open question is answered as cancelled, a waiting one is
    // dropped. Returns whether what the views read changed.
    bool endTeamQuestionsOf(const QString& launchKey);
    // Files the host key question of one launch for the window to ask (project_provider_host_keys.cpp).
    void askHostKey(const QString& launchKey, const QString& host, const QString& fingerprint);
    // Asks the user for a team on behalf of one launch; one question is open at a time.
    void askForTeam(const QString& launchKey, TeamListResponse response);
    void onLaunchStep(const Project& project, const QString& siteName, LaunchStep step);
    // The build task's row follows a launch's run of the build: running while it runs, then its end.
    void showLaunchBuildRunning(const Project& project);
    void onLaunchBuildExit(const Project& project, const QString& taskName, int exitCode);
    // Reads the target's API key and publishes: a new launch, or with `source` a roll back to that entry.
    QCoro::Task<> startPublication(Project project, Site site, std::optional<LaunchHistoryEntry> source);
    QCoro::Task<> publish(QPointer<LaunchJob> job, Project project, Site current, QString apiKey,
                          std::optional<LaunchHistoryEntry> source);
    // Takes the job of the key out of the map and deletes it, unless it started.
    void dropUnstartedLaunch(const QString& launchKey);
    // Whether the launch of the key was cancelled (false when none runs).
    [[nodiscard]] bool isLaunchCancelled(const QString& launchKey) const;
    // Shows a launch target failed on reading its API key.
    void showKeyError(const Project& project, const Site& current, const QString& keyError);
    // Writes the launch's entry in the background and tells the views once it is there.
    void recordInHistory(const LaunchRecorder& recorder, bool success);

    // Tasks (project_provider_tasks.cpp).
    struct TaskOutputFlush;
    void updateTask(const Project& project, const Task& oldTask, const Task& newTask);
    CircularBuffer& getOrCreateBuffer(const Project& project, const Task& task);
    void clearBuffer(const Project& project, const Task& task);
    void clearProjectBuffers(const Project& project);
    void onTaskOutput(const QString& key, const QString& chunk);
    void onTaskExit(const Project& project, const QString& taskName, int exitCode);
    void queueTaskOutput(const QString& key);
    void flushTaskOutput(const QString& key);
    void settleTaskOutput(const Project& project, const QString& taskName);
    void disposeTasks();
    void clearTaskBuffers();

    // Project creation (project_provider_creation.cpp).
    std::function<void(const QString&)> creationOutputCallback(const Project& temporary, const Task& task);
    void onCreationOutput(const Project& temporary, const Task& task, const QString& text);
    void failCreation(qsizetype index, const QString& message);

    // Collaborators.
    std::unique_ptr<ProjectService> m_projectService;
    std::unique_ptr<TaskService> m_taskService;
    std::unique_ptr<Launcher> m_launcher;
    std::shared_ptr<LaunchHistory> m_launchHistory;
    PreferencesService& m_preferencesService;

    // State.
    QList<Project> m_projects;
    std::optional<Task> m_selectedTask;
    std::optional<Site> m_selectedSite;
    RightPaneMode m_rightPaneMode;
    double m_leftPaneWidth = 300;
    bool m_isLoading = true;
    QSet<QString> m_removingPaths;
    QSet<QString> m_importingPaths;
    ImportErrors m_importErrors;
    QHash<QString, FolderWatch*> m_packageJsonWatchers;
    std::optional<Project> m_pendingLaunchProject;
    std::optional<Site> m_pendingLaunchSite;
    bool m_disposed = false;
    // One launch or roll back of this hub, from the press to its end.
    struct Launch {
        // Not started while its API key is read: a press on the target or the folder's removal takes it away,
        // and the start then goes no further.
        QPointer<LaunchJob> job;
        // The question it asked, until the user answers.
        std::optional<TeamQuestion> teamQuestion;
        // When it asked: the questions wait in that order.
        quint64 askedAt = 0;
        // Its question is open, or it was answered with a refresh or a team creation and it asks again.
        bool hasTeamTurn = false;
        // The host key it asked the user to trust, until the answer; and when it asked.
        std::optional<HostKeyQuestion> hostKeyQuestion;
        quint64 hostKeyAskedAt = 0;
    };
    // Every launch of this hub by its launch key: nothing else tracks a launch.
    QHash<QString, Launch> m_launches;
    quint64 m_teamQuestionCount = 0;
    quint64 m_hostKeyQuestionCount = 0;
    // Per folder, the newest read of package.json or record put in place; an older read that finishes later
    // is dropped.
    QHash<QString, quint64> m_readGenerations;
    quint64 m_readCounter = 0;
    // The last write of the stored list asked for; the next one waits for it.
    std::optional<AsyncUtils::Completer<bool>> m_lastStoreWrite;
    QHash<QString, std::shared_ptr<CircularBuffer>> m_taskBuffers;
    // The template of each creation that has not succeeded yet, by folder, for its retry.
    QHash<QString, ProjectType> m_creationTypes;
    QHash<QString, std::shared_ptr<TaskOutputFlush>> m_taskOutputFlushes;
};

template <typename Mode> bool ProjectProvider::closeForm() {
    if (!std::holds_alternative<Mode>(m_rightPaneMode)) {
        return false;
    }
    m_rightPaneMode = PaneMode::None{};
    return true;
}
