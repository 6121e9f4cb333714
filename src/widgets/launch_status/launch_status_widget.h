#pragma once

#include "models/launch_step.h"
#include "models/team.h"

#include <QList>
#include <QWidget>
#include <optional>

class LaunchStepTile;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TeamSelectionTile;

// The progress of a launch target's launch: one tile per step, the team question under them while the
// launch waits for a team, and a footer (the history) below, all in one scroll area that fills its place.
// Updates are precise: a tile whose step is unchanged is left alone, a changed step changes its own tile, new
// steps append tiles, and the scroll position stays where the person left it.
class LaunchStatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit LaunchStatusWidget(QWidget* parent = nullptr);
    // The selected site's steps, in order. Tiles whose step is unchanged are left alone.
    void setSteps(const QList<LaunchStep>& steps);
    // Shows `footer` under the steps and the team question, in the same scroll area.
    void setFooter(QWidget* footer);
    // The team question of this launch target: shown while `awaiting`, with the teams and the admin page.
    void setTeamQuestion(bool awaiting, const QList<Team>& teams, const QString& adminUrl);

    // The team chosen in the open question, if any. A different team list, or the end of the question,
    // clears it; the same list given again keeps it.
    [[nodiscard]] const std::optional<QString>& selectedTeamId() const { return m_selectedTeamId; }

Q_SIGNALS:
    void refreshTeamsRequested();
    void createTeamRequested();
    void teamSelectionCancelled();
    void teamSelected(const QString& teamId);
    // A failed build step asked to show the build task's terminal.
    void buildOutputRequested();

private:
    void manageTeams();
    void showTeamQuestion();
    void chainTabOrder();
    void updateLastTile();
    void restyle();

    QLabel* m_notStarted;
    QScrollArea* m_scroll;
    QVBoxLayout* m_tilesLayout;
    QVBoxLayout* m_contentLayout;
    QWidget* m_footer = nullptr;
    QList<LaunchStepTile*> m_tiles;
    TeamSelectionTile* m_teamTile = nullptr;
    bool m_awaitingTeam = false;
    QList<Team> m_teams;
    QString m_adminUrl;
    std::optional<QString> m_selectedTeamId;
};
