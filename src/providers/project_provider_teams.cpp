// The team question: one open at a time, the launches that ask meanwhile waiting in line.
#include "providers/project_provider.h"
#include "services/launch_job.h"
#include "services/launcher.h"

#include <algorithm>

const std::optional<TeamQuestion>& ProjectProvider::teamQuestion() const {
    static const std::optional<TeamQuestion> none;
    for (const Launch& launch : m_launches) {
        if (launch.hasTeamTurn && launch.teamQuestion) {
            return launch.teamQuestion;
        }
    }
    return none;
}

bool ProjectProvider::isTeamSelectionPendingFor(const Site& site) const {
    const std::optional<TeamQuestion>& open = teamQuestion();
    if (!open) {
        return false;
    }
    for (const Project& project : m_projects) {
        for (const Site& listed : project.sites()) {
            if (listed.isSameObject(site)) {
                return Launcher::launchKey(project.path(), site.name) == open->launchKey;
            }
        }
    }
    return false;
}

bool ProjectProvider::answerTeamSelection(TeamSelectionResult answer) {
    for (Launch& launch : m_launches) {
        if (launch.hasTeamTurn && launch.teamQuestion) {
            launch.teamQuestion.reset();
            if (launch.job) {
                launch.job->answerTeam(std::move(answer));
            }
            return true;
        }
    }
    return false;
}

void ProjectProvider::releaseTeamTurn() {
    for (Launch& launch : m_launches) {
        launch.hasTeamTurn = false;
    }
    while (true) {
        // The question that has waited longest.
        Launch* next = nullptr;
        for (Launch& launch : m_launches) {
            if (launch.teamQuestion && (next == nullptr || launch.askedAt < next->askedAt)) {
                next = &launch;
            }
        }
        if (next == nullptr) {
            return;
        }
        if (!next->job || next->job->isCancelled()) {
            next->teamQuestion.reset();
            if (next->job) {
                next->job->answerTeam(TeamSelectionCancelled{});
            }
            continue;
        }
        next->hasTeamTurn = true;
        return;
    }
}

bool ProjectProvider::endTeamQuestionsOf(const QString& launchKey) {
    const auto it = m_launches.find(launchKey);
    if (it == m_launches.end()) {
        return false;
    }
    if (!it->hasTeamTurn) {
        // A waiting question of this launch is dropped quietly: nobody saw it.
        if (std::exchange(it->teamQuestion, std::nullopt) && it->job) {
            it->job->answerTeam(TeamSelectionCancelled{});
        }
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

void ProjectProvider::askForTeam(const QString& launchKey, TeamListResponse response) {
    const auto it = m_launches.find(launchKey);
    if (it == m_launches.end() || !it->job) {
        return;
    }
    if (m_disposed || it->job->isCancelled()) {
        it->job->answerTeam(TeamSelectionCancelled{});
        return;
    }
    it->teamQuestion = TeamQuestion{launchKey, std::move(response)};
    it->askedAt = ++m_teamQuestionCount;
    const bool turnTaken = std::any_of(m_launches.cbegin(), m_launches.cend(),
                                       [](const Launch& launch) { return launch.hasTeamTurn; });
    if (!turnTaken || it->hasTeamTurn) {
        it->hasTeamTurn = true;
        notify();
    }
}
