// Launch state: selecting and updating launch targets, the settings detour, and the launches themselves.
#include "base/app_config.h"
#include "models/build_task.h"
#include "providers/project_provider.h"
#include "publish/publish_target.h"
#include "services/launch_job.h"
#include "services/launch_recorder.h"
#include "services/launcher.h"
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

bool ProjectProvider::isLaunchRunning(const QString& launchKey) const {
    const auto it = m_launches.constFind(launchKey);
    // A job gone before the hub took it out ended a moment ago: it counts until the hub has seen its end.
    return it != m_launches.cend() && (it->job.isNull() || it->job->isStarted());
}

bool ProjectProvider::isLaunchCancelled(const QString& launchKey) const {
    const QPointer<LaunchJob> job = m_launches.value(launchKey).job;
    return job && job->isCancelled();
}

void ProjectProvider::dropUnstartedLaunch(const QString& launchKey) {
    const auto it = m_launches.constFind(launchKey);
    if (it == m_launches.cend() || (it->job && it->job->isStarted())) {
        return;
    }
    // Never started, so nothing of it runs: it goes at once, and its start sees that.
    delete it->job.data();
    m_launches.erase(it);
}

QCoro::Task<> ProjectProvider::toggleLaunch(Project project, Site site) {
    if (m_disposed) {
        co_return;
    }
    const QString path = project.path();
    const QString launchKey = Launcher::launchKey(path, site.name);
    // The job map knows whether a launch runs under the key; the record pressed may be an older or newer read
    // of package.json than the one the launch started with.
    if (isLaunchRunning(launchKey)) {
        if (const QPointer<LaunchJob> job = m_launches.value(launchKey).job) {
            job->cancel();
        }
        // The cancel answered its host key question, if one was open.
        const auto running = m_launches.find(launchKey);
        const bool hadHostKeyQuestion =
            running != m_launches.end() && std::exchange(running->hostKeyQuestion, std::nullopt).has_value();
        if (endTeamQuestionsOf(launchKey) || hadHostKeyQuestion) {
            notify();
        }
        co_return;
    }
    // A second press while the start still reads the API key stops that start: one key, one launch.
    if (m_launches.contains(launchKey)) {
        dropUnstartedLaunch(launchKey);
        co_return;
    }
    auto starting = startPublication(std::move(project), std::move(site), std::nullopt);
    co_await std::move(starting);
}

QCoro::Task<> ProjectProvider::startPublication(Project project, Site site,
                                                std::optional<LaunchHistoryEntry> source) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    const QString launchKey = Launcher::launchKey(path, site.name);
    if (!listedRecord(path) || m_removingPaths.contains(path) || isLaunchRunning(launchKey)) {
        co_return;
    }
    dropUnstartedLaunch(launchKey);
    // The job stands for the launch from now on; until it starts it is the hub's (its child).
    LaunchJob* created =
        source ? m_launcher->rollBack(project, site, QByteArray::fromHex(source->bundleHash.toLatin1()))
               : m_launcher->launch(project, site);
    created->setParent(this);
    const QPointer<LaunchJob> job(created);
    m_launches.insert(launchKey, Launch{job});

    // Only the web publication protocol's services take an API key; the other kinds of target bring their
    // own credentials.
    std::optional<QString> apiKey = QString();
    std::optional<QString> keyError;
    if (PublishTarget::parse(site.service).needsApiKey()) {
        try {
            apiKey = co_await m_preferencesService.getApiKey(site.service);
        } catch (...) {
            // A credential store that is locked or refuses: the press must show why nothing was published.
            keyError = currentErrorDisplayText();
        }
    }
    if (!self || m_disposed || !job || m_launches.value(launchKey).job != job) {
        co_return; // stopped, or its folder removed, meanwhile
    }
    // The launch runs on the listed record of the folder, which a reload may have replaced meanwhile.
    const std::optional<Project> listed = listedRecord(path);
    const std::optional<Site> current = listed ? firstNamed(listed->sites(), site.name) : std::nullopt;
    const bool keyMissing =
        current && PublishTarget::parse(current->service).needsApiKey() && (!apiKey || apiKey->isEmpty());
    if (!current || keyError || keyMissing) {
        dropUnstartedLaunch(launchKey);
    }
    if (!current) {
        co_return;
    }
    project = *listed;
    if (keyError) {
        showKeyError(project, *current, *keyError);
        co_return;
    }
    if (keyMissing) {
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
    auto publishing = publish(job, project, *current, apiKey.value_or(QString()), std::move(source));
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

QCoro::Task<> ProjectProvider::publish(QPointer<LaunchJob> job, Project project, Site current, QString apiKey,
                                       std::optional<LaunchHistoryEntry> source) {
    QPointer<ProjectProvider> self(this);
    const QString path = project.path();
    const QString launchKey = Launcher::launchKey(path, current.name);
    const Site running = current.copyWith(TaskStatus::running, QList<LaunchStep>{});
    updateLaunchTarget(project, current, running);
    setRightPane(PaneMode::None{});
    m_selectedSite = running;
    notify();

    const QString siteName = running.name;
    const LaunchRecorder recorder(m_launchHistory, launchKey, running.domain, source);
    job->setTarget(project, running);
    const LaunchService::StepCallback onStep = recorder.follow([this, project, siteName](LaunchStep step) {
        if (!m_disposed) {
            onLaunchStep(project, siteName, std::move(step));
        }
    });
    connect(job, &LaunchJob::stepChanged, this, onStep);
    // Answered as cancelled when the hub is gone: nobody is left to ask.
    connect(job, &LaunchJob::teamAsked, job, [self, job, launchKey](TeamListResponse response) {
        if (self) {
            self->askForTeam(launchKey, std::move(response));
        } else {
            job->answerTeam(TeamSelectionCancelled{});
        }
    });
    connect(job, &LaunchJob::hostKeyAsked, job, [self, job, launchKey](QString host, QString fingerprint) {
        if (self && !self->m_disposed) {
            self->askHostKey(launchKey, host, fingerprint);
        } else {
            job->answerHostKey(false);
        }
    });
    connect(job, &LaunchJob::figuresCollected, this, recorder.collect());
    // The launch's build writes into the build task's terminal, which the failed step offers to show. A run
    // of the task itself, if one is under way, keeps its output and shares the terminal.
    if (const std::optional<Task> build = BuildTask::of(project)) {
        if (!m_taskService->isTaskRunning(project, *build) &&
            !m_taskService->isTaskStarting(project, *build)) {
            clearBuffer(project, *build);
            // One truth for the build: the row of the build task shows the launch's run of it, its status
            // and exit code, unless the user runs the task meanwhile (then the row is that run's).
            connect(job, &LaunchJob::buildFinished, this, [this, project, name = build->name](int exitCode) {
                if (!m_disposed) {
                    onLaunchBuildExit(project, name, exitCode);
                }
            });
        }
        connect(job, &LaunchJob::buildOutput, this,
                [this, key = TaskUtils::getTaskKey(project, *build)](const QString& line) {
                    onTaskOutput(key, line + QLatin1Char('\n'));
                });
    }
    auto ending = job->result();
    job->start(std::move(apiKey));
    const LaunchResult result = co_await std::move(ending);
    if (!self || m_disposed) {
        co_return;
    }
    if (result.success || !result.cancelled) {
        recordInHistory(recorder, result.success);
    }
    // The launch is done with its team questions; the next launch in line may ask.
    endTeamQuestionsOf(launchKey);
    if (m_launches.value(launchKey).job == job) {
        m_launches.remove(launchKey);
    }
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
