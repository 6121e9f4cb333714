// Launch state: selecting and updating launch targets, the settings detour, and the one open team question.
#include "app/app_config.h"
#include "providers/project_provider.h"
#include "services/launch_service.h"
#include "services/preferences_service.h"

#include <algorithm>

void ProjectProvider::selectLaunch(const Site& site) {
    clearRightPane();
    m_selectedSite = site;
    notify();
}

void ProjectProvider::showSettings(std::optional<QString> bannerMessage,
                                   std::optional<QString> prefilledService) {
    clearRightPane();
    m_isSettingsVisible = true;
    if (!bannerMessage && !prefilledService) {
        m_pendingLaunchProject.reset();
        m_pendingLaunchSite.reset();
    }
    m_bannerMessage = std::move(bannerMessage);
    m_prefilledService = std::move(prefilledService);
    notify();
}

void ProjectProvider::updateLaunchTarget(const Project& project, const Site& old, const Site& replacement) {
    const QList<Site>& sites = project.sites();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (sites[i].isSameObject(old)) {
            project.setSite(i, replacement);
            if (m_selectedSite && m_selectedSite->isSameObject(old)) {
                m_selectedSite = replacement;
            }
            if (isListed(project)) {
                Q_EMIT siteChanged(project.path(), i);
            }
            return;
        }
    }
}

bool ProjectProvider::isTeamSelectionPending() const {
    return m_pendingTeamSelection && !m_pendingTeamSelection->isCompleted();
}

bool ProjectProvider::isTeamSelectionPendingFor(const Site& site) const {
    if (!isTeamSelectionPending()) {
        return false;
    }
    for (const Project& project : m_projects) {
        for (const Site& listed : project.sites()) {
            if (listed.isSameObject(site)) {
                return LaunchService::launchKey(project.path(), site.name) == m_pendingTeamLaunchKey;
            }
        }
    }
    return false;
}

bool ProjectProvider::answerTeamSelection(TeamSelectionResult answer) {
    if (!isTeamSelectionPending()) {
        return false;
    }
    const AsyncUtils::Completer<TeamSelectionResult> pending = *m_pendingTeamSelection;
    m_pendingTeamSelection.reset();
    pending.complete(std::move(answer));
    return true;
}

void ProjectProvider::completeTeamSelection(const QString& teamId) {
    if (answerTeamSelection(TeamSelected{teamId})) {
        m_availableTeams.clear();
        notify();
    }
}

void ProjectProvider::cancelTeamSelection() {
    if (answerTeamSelection(TeamSelectionCancelled{})) {
        m_availableTeams.clear();
        m_adminUrl = AppConfig::adminUrl();
        notify();
    }
}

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

std::optional<Site> ProjectProvider::currentSite(const Project& project, const QString& name) {
    for (const Site& site : project.sites()) {
        if (site.name == name) {
            return site;
        }
    }
    return std::nullopt;
}

QCoro::Task<> ProjectProvider::toggleLaunch(Project project, Site site) {
    QPointer<ProjectProvider> self(this);
    if (m_disposed) {
        co_return;
    }
    const QString launchKey = LaunchService::launchKey(project.path(), site.name);
    if (site.status == TaskStatus::running) {
        m_launchService->cancelLaunch(launchKey);
        cancelTeamSelection();
        co_return;
    }

    const std::optional<QString> apiKey = co_await m_preferencesService.getApiKey(site.service);
    if (!self || m_disposed) {
        co_return;
    }
    if (!apiKey || apiKey->isEmpty()) {
        m_pendingLaunchProject = project;
        m_pendingLaunchSite = site;
        showSettings(QStringLiteral("You need an API key for ") + site.service +
                         QStringLiteral(" to upload projects."),
                     site.service);
        co_return;
    }

    const Site running = site.copyWith(TaskStatus::running, QList<LaunchStep>{});
    updateLaunchTarget(project, site, running);
    clearRightPane();
    m_selectedSite = running;
    notify();

    const QString siteName = running.name;
    LaunchService::StepCallback onStepUpdate = [self, project, siteName](LaunchStep step) {
        if (self && !self->m_disposed) {
            self->onLaunchStep(project, siteName, std::move(step));
        }
    };
    LaunchService::TeamSelectionCallback onTeamSelection = [self, launchKey](TeamListResponse response) {
        return askHubForTeam(self, launchKey, std::move(response));
    };
    auto launching = m_launchService->launch(*apiKey, std::move(onStepUpdate), std::move(onTeamSelection),
                                             project, project.path(), running);
    const LaunchResult result = co_await std::move(launching);
    if (!self || m_disposed) {
        co_return;
    }
    if (const std::optional<Site> current = currentSite(project, siteName)) {
        updateLaunchTarget(project, *current,
                           current->copyWith(result.success ? TaskStatus::success : TaskStatus::failed));
        notify();
    }
}

void ProjectProvider::onLaunchStep(const Project& project, const QString& siteName, LaunchStep step) {
    const std::optional<Site> current = currentSite(project, siteName);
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
    updateLaunchTarget(project, *current, current->copyWith(std::nullopt, std::move(steps)));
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
    QPointer<ProjectProvider> self(this);
    // The hub holds one question at a time. A second launch that needs a team waits until the open question
    // is answered (or cancelled), then asks; a launch stopped while it waits asks nothing.
    while (isTeamSelectionPending()) {
        const AsyncUtils::Completer<TeamSelectionResult> open = *m_pendingTeamSelection;
        co_await open;
        if (!self || m_disposed) {
            co_return TeamSelectionCancelled{};
        }
    }
    if (m_disposed || m_launchService->isCancelled(launchKey)) {
        co_return TeamSelectionCancelled{};
    }
    const AsyncUtils::Completer<TeamSelectionResult> question;
    m_pendingTeamSelection = question;
    m_pendingTeamLaunchKey = launchKey;
    m_availableTeams = response.teams;
    m_adminUrl = response.adminUrl;
    notify();
    co_return co_await question;
}

void ProjectProvider::hideSettings() {
    std::optional<Project> project = std::exchange(m_pendingLaunchProject, std::nullopt);
    std::optional<Site> site = std::exchange(m_pendingLaunchSite, std::nullopt);
    m_bannerMessage.reset();
    m_prefilledService.reset();
    m_isSettingsVisible = false;
    notify();
    if (project && site) {
        toggleLaunch(*project, *site);
    }
}

QCoro::Task<> ProjectProvider::updateProjectAfterLaunchCreation(Project updated) {
    const qsizetype index = indexOfPath(updated.path());
    if (index < 0) {
        co_return;
    }
    replaceProjectAt(index, updated);
    m_launchCreationProject.reset();
    if (!updated.sites().isEmpty()) {
        const Site last = updated.sites().last();
        m_selectedSite = last;
        m_selectedTask.reset();
        toggleLaunch(updated, last);
    }
    notify();
    co_await saveProjects();
}
