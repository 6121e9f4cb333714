#pragma once

#include "models/team.h"

#include <QList>
#include <QWidget>
#include <optional>

class Spinner;
class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The team question of a launch, under its steps: the account's teams as radio rows (or a box saying there
// are none and where to create one) and the buttons Manage Teams, Refresh, Cancel and Select. It shows the
// choice it is given and reports taps and presses; the launch status view keeps the choice.
class TeamSelectionTile : public QWidget {
    Q_OBJECT
public:
    explicit TeamSelectionTile(QWidget* parent = nullptr);

    void setQuestion(const QList<Team>& teams, const QString& adminUrl);
    void setSelectedTeamId(const std::optional<QString>& teamId);
    void restyle();
    // Puts focus on the chosen team, else the first one (else the first button): where a keyboard user
    // answers from.
    void focusChoice();
    // Its focusable parts in the order they show: the teams, then the buttons.
    [[nodiscard]] QList<QWidget*> focusOrder() const;

protected:
    // Enter on a chosen team presses Select.
    void keyPressEvent(QKeyEvent* event) override;

Q_SIGNALS:
    void teamTapped(const QString& teamId);
    void manageTeamsClicked();
    void refreshClicked();
    void cancelClicked();
    void selectClicked();

private:
    void rebuildRows();
    void applySelection();

    QList<Team> m_teams;
    QString m_adminUrl;
    std::optional<QString> m_selectedTeamId;
    Spinner* m_spinner;
    QLabel* m_heading;
    QLabel* m_prompt;
    QFrame* m_list;
    QVBoxLayout* m_listLayout;
    QList<QWidget*> m_rows;
    QFrame* m_noTeamsBox;
    QLabel* m_noTeamsIcon;
    QLabel* m_noTeamsText;
    QPushButton* m_manageButton;
    QPushButton* m_refreshButton;
    QPushButton* m_cancelButton;
    QPushButton* m_selectButton;
    QVBoxLayout* m_bodyLayout;
    QButtonGroup* m_teamGroup;
};
