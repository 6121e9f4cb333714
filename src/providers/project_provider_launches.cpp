// Launch state: selecting and updating launch targets, the settings detour, and the one open team question.
#include "base/app_config.h"
#include "models/build_task.h"
#include "providers/project_provider.h"
#include "services/launch_recorder.h"
#include "services/launch_service.h"
#include "services/preferences_service.h"
#include "services/task_service.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/task_utils.h"

#include <algorithm>

void ProjectProvider::selectLaunch(const Site& site) {
    setRightPane(PaneMode::None{});
    m_selectedSite = site;
    notify();
}

void ProjectProvider::showSettings(std::optional<QString> bannerMessage,
                                   std::optional<QString> prefilledService) {
    if (!bannerMessage && !prefilledService) {
        m_pendingLaunchProject.reset();
        m_pendingLaunchSite.reset();
    }
    setRightPane(PaneMode::Settings{std::move(bannerMessage), std::move(prefilledService)});
    notify();
}

void ProjectProvider::updateLaunchTarget(const Project& project, const Site& old, const Site& replacement) {
    if (m_selectedSite && m_selectedSite->isSameObject(old)) {
        m_selectedSite = replacement;
    }
    if (!isListed(project)) {
        return;
    }
    const qsizetype index = indexOfPath(project.path());
    const QList<Site>& sites = m_projects[index].sites();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (sites[i].isSameObject(old)) {
            putChangedRecord(index, m_projects[index].withSite(i, replacement));
            Q_EMIT siteChanged(project.path(), i);
            return;
        }
    }
}

bool ProjectProvider::isTeamSelectionPendingFor(const Site& site) const {
    if (!m_teamQuestion) {
        return false;
    }
    for (const Project& project : m_projects) {
        for (const Site& listed : project.sites()) {
            if (listed.isSameObject(site)) {
                return LaunchService::launchKey(project.path(), site.name) == m_teamQuestion->launchKey;
            }
        }
    }
    return false;
}

bool ProjectProvider::answerTeamSelection(TeamSelectionResult answer) {
    if (!m_teamQuestion) {
        return false;
    }
    const TeamQuestion open = *std::exchange(m_teamQuestion, std::nullopt);
    open.answer.complete(std::move(answer));
    return true;
}

void ProjectProvider::releaseTeamTurn() {
    m_teamTurn.clear();
    while (!m_waitingTeamQuestions.isEmpty()) {
        const TeamQuestion next = m_waitingTeamQuestions.takeFirst();
        if (m_launchService->isCancelled(next.launchKey)) {
            const TeamSelectionResult cancelled = TeamSelectionCancelled{};
            next.answer.complete(cancelled);
            continue;
        }
        m_teamTurn = next.launchKey;
        m_teamQuestion = next;
        return;
    }
}

bool ProjectProvider::endTeamQuestionsOf(const QString& launchKey) {
    // A waiting question of this launch is dropped quietly: nobody saw it.
    const TeamSelectionResult cancelled = TeamSelectionCancelled{};
    for (qsizetype i = 0; i < m_waitingTeamQuestions.size();) {
        if (m_waitingTeamQuestions[i].launchKey == launchKey) {
            m_waitingTeamQuestions.takeAt(i).answer.complete(cancelled);
        } else {
            ++i;
        }
    }
    if (launchKey.isEmpty() || m_teamTurn != launchKey) {
        return false;
    }
    answerTeamSelection(TeamSelectionCancelled{});
    releaseTeamTurn();
    return true;
}

void ProjectProvider::completeTeamSelection(const QString& teamId) {
    if (answerTeamSelection(TeamSelected{teamId})) {
        releaseTeamTurn();
        notify();
    }
}

void ProjectProvider::cancelTeamSelection() {
    if (answerTeamSelection(TeamSelectionCancelled{})) {
        releaseTeamTurn();
        notify();
    }
}

// The launch asks again after these two; the turn stays with it meanwhile.
void ProjectProvider::refreshTeamList() {
    if (answerTeamSelection(RefreshTeamList{})) {
        notify();
    }
}

void ProjectProvider::requestTeamCreation() {
    if (answerTeamSelection(CreateNewTeam{})) {
        notify();
    }
}

QCoro::Task<> ProjectProvider::toggleLaunch(Project project, Site site) {
    if (m_disposed) {
        co_return;
    }
    const QString path = project.path();
    const QString launchKey = LaunchService::launchKey(path, site.name);
    // The service knows whether a launch runs under the key; the record pressed may be an older or newer read
    // of package.json than the one the launch started with.
    if (m_launchService->hasLaunch(launchKey)) {
        m_launchService->cancelLaunch(launchKey);
        if (endTeamQuestionsOf(launchKey)) {
            notify();
        }
        co_return;
    }
    // A second press while the start still reads the API key stops that start: one key, one launch.
    if (m_launchStarts.remove(launchKey) > 0) {
        co_return;
    }
    auto starting = startPublication(std::move(project), std::move(site), std::nullopt);
    co_await std::move(starting);
}

QCoro::Task<> ProjectProvider::startPublication(Project project, Site site,
                                                std::optional<LaunchHistoryEntry> source) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    const QString launchKey = LaunchService::launchKey(path, site.name);
    if (!listedRecord(path) || m_removingPaths.contains(path)) {
        co_return;
    }
    const quint64 token = ++m_launchStartCounter;
    m_launchStarts.insert(launchKey, LaunchStart{token, path});

    std::optional<QString> apiKey;
    std::optional<QString> keyError;
    try {
        apiKey = co_await m_preferencesService.getApiKey(site.service);
    } catch (...) {
        // A credential store that is locked or refuses: the press must show why nothing was published.
        keyError = currentErrorDisplayText();
    }
    if (!self || m_disposed) {
        co_return;
    }
    const auto start = m_launchStarts.constFind(launchKey);
    if (start == m_launchStarts.cend() || start->token != token) {
        co_return; // stopped, or its folder removed, meanwhile
    }
    m_launchStarts.erase(start);
    // The launch runs on the listed record of the folder, which a reload may have replaced meanwhile.
    const std::optional<Project> listed = listedRecord(path);
    const std::optional<Site> current = listed ? firstNamed(listed->sites(), site.name) : std::nullopt;
    if (!current) {
        co_return;
    }
    project = *listed;
    if (keyError) {
        showKeyError(project, *current, *keyError);
        co_return;
    }
    if (!apiKey || apiKey->isEmpty()) {
        // A launch resumes once a key is stored; a roll back is asked for again from the history.
        if (!source) {
            m_pendingLaunchProject = project;
            m_pendingLaunchSite = *current;
        }
        showSettings(QStringLiteral("You need an API key for ") + current->service +
                         QStringLiteral(" to upload projects."),
                     current->service);
        co_return;
    }
    auto publishing = publish(project, *current, *apiKey, std::move(source));
    co_await std::move(publishing);
}

void ProjectProvider::showKeyError(const Project& project, const Site& current, const QString& keyError) {
    LaunchStep step{QStringLiteral("Reading API key"), LaunchStepStatus::failed, keyError};
    step.endTime = QDateTime::currentDateTime();
    const Site failed = current.copyWith(TaskStatus::failed, QList<LaunchStep>{step});
    updateLaunchTarget(project, current, failed);
    setRightPane(PaneMode::None{});
    m_selectedSite = failed;
    notify();
}

QCoro::Task<> ProjectProvider::publish(Project project, Site current, QString apiKey,
                                       std::optional<LaunchHistoryEntry> source) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    const QString launchKey = LaunchService::launchKey(path, current.name);
    const Site running = current.copyWith(TaskStatus::running, QList<LaunchStep>{});
    updateLaunchTarget(project, current, running);
    setRightPane(PaneMode::None{});
    m_selectedSite = running;
    notify();

    const QString siteName = running.name;
    const LaunchRecorder recorder(m_launchHistory, launchKey, running.domain, source);
    LaunchService::StepCallback onStepUpdate = recorder.follow([self, project, siteName](LaunchStep step) {
        if (self && !self->m_disposed) {
            self->onLaunchStep(project, siteName, std::move(step));
        }
    });
    LaunchService::TeamSelectionCallback onTeamSelection = [self, launchKey](TeamListResponse response) {
        return askHubForTeam(self, launchKey, std::move(response));
    };
    m_activeLaunches.insert(launchKey, path);
    // The launch's build writes into the build task's terminal, which the failed step offers to show. A run
    // of the task itself, if one is under way, keeps its output and shares the terminal.
    LaunchService::BuildOutputCallback onBuildOutput;
    LaunchService::BuildExitCallback onBuildExit;
    if (const std::optional<Task> build = BuildTask::of(project)) {
        if (!m_taskService->isTaskRunning(project, *build) &&
            !m_taskService->isTaskStarting(project, *build)) {
            clearBuffer(project, *build);
            // One truth for the build: the row of the build task shows the launch's run of it, its status
            // and exit code, unless the user runs the task meanwhile (then the row is that run's).
            onBuildExit = [self, project, name = build->name](int exitCode) {
                if (self && !self->m_disposed) {
                    self->onLaunchBuildExit(project, name, exitCode);
                }
            };
        }
        onBuildOutput = [self, key = TaskUtils::getTaskKey(project, *build)](const QString& line) {
            if (self) {
                self->onTaskOutput(key, line + QLatin1Char('\n'));
            }
        };
    }
    auto launching =
        source ? m_launchService->rollback(apiKey, std::move(onStepUpdate), std::move(onTeamSelection), path,
                                           running, QByteArray::fromHex(source->bundleHash.toLatin1()),
                                           recorder.collect())
               : m_launchService->launch(apiKey, std::move(onStepUpdate), std::move(onTeamSelection), project,
                                         path, running, std::move(onBuildOutput), recorder.collect(),
                                         std::move(onBuildExit));
    const LaunchResult result = co_await std::move(launching);
    if (!self || m_disposed) {
        co_return;
    }
    if (result.success || !result.cancelled) {
        recordInHistory(recorder, result.success);
    }
    m_activeLaunches.remove(launchKey);
    // The launch is done with its team questions; the next launch in line may ask.
    endTeamQuestionsOf(launchKey);
    const Project record = currentRecordOf(project);
    if (const std::optional<Site> ended = firstNamed(record.sites(), siteName)) {
        updateLaunchTarget(record, *ended,
                           ended->copyWith(result.success ? TaskStatus::success : TaskStatus::failed));
    }
    notify();
}

void ProjectProvider::onLaunchBuildExit(const Project& project, const QString& taskName, int exitCode) {
    settleTaskOutput(project, taskName);
    const Project record = currentRecordOf(project);
    const std::optional<Task> current = firstNamed(record.tasks(), taskName);
    // A run the user started since owns the row.
    if (!current || m_taskService->isTaskRunning(record, *current) ||
        m_taskService->isTaskStarting(record, *current)) {
        return;
    }
    updateTask(record, *current,
               current->copyWith(exitCode == 0 ? TaskStatus::success : TaskStatus::failed, exitCode));
    notify();
}

void ProjectProvider::showLaunchBuildRunning(const Project& project) {
    const Project record = currentRecordOf(project);
    const std::optional<Task> build = BuildTask::of(record);
    if (!build || build->status == TaskStatus::running || m_taskService->isTaskRunning(record, *build) ||
        m_taskService->isTaskStarting(record, *build)) {
        return;
    }
    updateTask(record, *build, build->copyWith(TaskStatus::running, std::nullopt, QString()));
}

void ProjectProvider::onLaunchStep(const Project& project, const QString& siteName, LaunchStep step) {
    if (step.title == BuildTask::stepTitle() && step.status == LaunchStepStatus::running) {
        showLaunchBuildRunning(project);
    }
    const Project record = currentRecordOf(project);
    const std::optional<Site> current = firstNamed(record.sites(), siteName);
    if (!current) {
        return;
    }
    QList<LaunchStep> steps = current->steps;
    const auto same = std::find_if(steps.begin(), steps.end(),
                                   [&](const LaunchStep& existing) { return existing.title == step.title; });
    if (same != steps.end()) {
        *same = std::move(step);
    } else {
        steps.append(std::move(step));
    }
    updateLaunchTarget(record, *current, current->copyWith(std::nullopt, std::move(steps)));
    notify();
}

QCoro::Task<TeamSelectionResult>
ProjectProvider::askHubForTeam(QPointer<ProjectProvider> hub, QString launchKey, TeamListResponse response) {
    if (!hub) {
        co_return TeamSelectionCancelled{};
    }
    auto asking = hub->askForTeam(std::move(launchKey), std::move(response));
    co_return co_await std::move(asking);
}

QCoro::Task<TeamSelectionResult> ProjectProvider::askForTeam(QString launchKey, TeamListResponse response) {
    if (m_disposed || m_launchService->isCancelled(launchKey)) {
        co_return TeamSelectionCancelled{};
    }
    const TeamQuestion question{launchKey, std::move(response), {}};
    // The answer is awaited on its own handle, so that whoever ends the question (an answer, a stop, the
    // removal of the folder, disposal) resumes only this launch; the hub itself may be gone by then.
    const AsyncUtils::Completer<TeamSelectionResult> answer = question.answer;
    if (m_teamTurn.isEmpty() || m_teamTurn == launchKey) {
        m_teamTurn = question.launchKey;
        m_teamQuestion = question;
        notify();
    } else {
        m_waitingTeamQuestions.append(question);
    }
    co_return co_await answer;
}

void ProjectProvider::hideSettings() {
    std::optional<Project> project = std::exchange(m_pendingLaunchProject, std::nullopt);
    std::optional<Site> site = std::exchange(m_pendingLaunchSite, std::nullopt);
    closeForm<PaneMode::Settings>();
    notify();
    if (project && site) {
        AsyncUtils::startUnawaited(toggleLaunch(*project, *site),
                                   QStringLiteral("Launching ") + site->domain);
    }
}

void ProjectProvider::cancelSettings() {
    const std::optional<Project> project = std::exchange(m_pendingLaunchProject, std::nullopt);
    const std::optional<Site> site = std::exchange(m_pendingLaunchSite, std::nullopt);
    closeForm<PaneMode::Settings>();
    // Restarting here would only find no key and open the form again: a loop the user cannot leave.
    // The target keeps its status: nothing was launched, so a "Launched" or "Failed" still stands.
    QString message;
    if (project && site) {
        message =
            QStringLiteral("Launch of %1 cancelled: no API key for %2.").arg(site->domain, site->service);
    }
    notify();
    if (!message.isEmpty()) {
        Q_EMIT notice(message);
    }
}

QCoro::Task<> ProjectProvider::updateProjectAfterLaunchCreation(Project updated) {
    const qsizetype index = indexOfPath(updated.path());
    if (index < 0 || m_removingPaths.contains(updated.path())) {
        co_return;
    }
    replaceWithReread(index, updated);
    closeForm<PaneMode::AddingLaunchTarget>();
    if (!updated.sites().isEmpty()) {
        const Site last = updated.sites().last();
        m_selectedSite = last;
        m_selectedTask.reset();
        AsyncUtils::startUnawaited(toggleLaunch(updated, last), QStringLiteral("Launching ") + last.domain);
    }
    notify();
    co_await saveProjects();
}
