// Launch state: selecting and updating launch targets, the settings detour, and the one open team question.
#include "providers/project_provider.h"

#include "app/app_config.h"

void ProjectProvider::selectLaunch(const Site& site)
{
    clearRightPane();
    m_selectedSite = site;
    notify();
}

void ProjectProvider::showSettings(std::optional<QString> bannerMessage, std::optional<QString> prefilledService)
{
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

void ProjectProvider::updateLaunchTarget(const Project& project, const Site& old, const Site& replacement)
{
    const QList<Site>& sites = project.sites();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        if (sites[i].isSameObject(old)) {
            project.setSite(i, replacement);
            if (m_selectedSite && m_selectedSite->isSameObject(old)) {
                m_selectedSite = replacement;
            }
            return;
        }
    }
}

bool ProjectProvider::isTeamSelectionPending() const
{
    return m_pendingTeamSelection && !m_pendingTeamSelection->isCompleted();
}

bool ProjectProvider::answerTeamSelection(TeamSelectionResult answer)
{
    if (!isTeamSelectionPending()) {
        return false;
    }
    const AsyncUtils::Completer<TeamSelectionResult> pending = *m_pendingTeamSelection;
    m_pendingTeamSelection.reset();
    pending.complete(std::move(answer));
    return true;
}

void ProjectProvider::completeTeamSelection(const QString& teamId)
{
    if (answerTeamSelection(TeamSelected{teamId})) {
        m_availableTeams.clear();
        notify();
    }
}

void ProjectProvider::cancelTeamSelection()
{
    if (answerTeamSelection(TeamSelectionCancelled{})) {
        m_availableTeams.clear();
        m_adminUrl = AppConfig::adminUrl();
        notify();
    }
}

void ProjectProvider::refreshTeamList()
{
    if (answerTeamSelection(RefreshTeamList{})) {
        notify();
    }
}

void ProjectProvider::requestTeamCreation()
{
    if (answerTeamSelection(CreateNewTeam{})) {
        notify();
    }
}
