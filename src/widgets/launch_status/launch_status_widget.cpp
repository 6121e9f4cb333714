#include "widgets/launch_status/launch_status_widget.h"

#include "base/style.h"
#include "widgets/ui_utils.h"
#include "widgets/launch_status/launch_status_style.h"
#include "widgets/launch_status/launch_step_tile.h"
#include "widgets/launch_status/team_selection_tile.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Takes a tile out of the view now and frees it once control is back in the event loop: it may be the
// sender of the signal whose answer removed it.
void discard(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

LaunchStatusWidget::LaunchStatusWidget(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this))
    , m_notStarted(new QLabel(QStringLiteral("Launch not started yet")))
    , m_scroll(new QScrollArea)
    , m_tilesLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("launchStatusWidget"));
    m_notStarted->setObjectName(QStringLiteral("launchNotStartedLabel"));
    m_notStarted->setAlignment(Qt::AlignCenter);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("launchStepsContent"));
    content->setLayout(m_tilesLayout);
    m_tilesLayout->setContentsMargins(20, 18, 20, 12);
    m_tilesLayout->setSpacing(0);
    m_tilesLayout->addStretch(1);
    m_scroll->setObjectName(QStringLiteral("launchStepsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    // The pane behind shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);

    m_stack->addWidget(m_notStarted);
    m_stack->addWidget(m_scroll);
    m_stack->setCurrentWidget(m_notStarted);
    Style::followTheme(this, [this] { restyle(); });
}

void LaunchStatusWidget::setSteps(const QList<LaunchStep>& steps) {
    const qsizetype reused = std::min(steps.size(), m_tiles.size());
    for (qsizetype i = 0; i < reused; ++i) {
        m_tiles[i]->setStep(steps[i]);
    }
    while (m_tiles.size() > steps.size()) {
        discard(m_tiles.takeLast());
    }
    for (qsizetype i = m_tiles.size(); i < steps.size(); ++i) {
        auto* tile = new LaunchStepTile;
        connect(tile, &LaunchStepTile::buildOutputRequested, this, &LaunchStatusWidget::buildOutputRequested);
        tile->setStep(steps[i]);
        // After the tiles already shown, before the team tile and the closing stretch.
        m_tilesLayout->insertWidget(static_cast<int>(i), tile);
        m_tiles.append(tile);
    }
    updateLastTile();
    m_stack->setCurrentWidget(steps.isEmpty() ? static_cast<QWidget*>(m_notStarted) : m_scroll);
}

void LaunchStatusWidget::setTeamQuestion(bool awaiting, const QList<Team>& teams, const QString& adminUrl) {
    if (!awaiting) {
        // The question was answered: a later one starts without a choice.
        m_selectedTeamId.reset();
        m_teams.clear();
        m_adminUrl.clear();
        m_awaitingTeam = false;
        if (m_teamTile != nullptr) {
            discard(std::exchange(m_teamTile, nullptr));
            updateLastTile();
        }
        return;
    }
    if (m_awaitingTeam && teams == m_teams && adminUrl == m_adminUrl) {
        return;
    }
    if (!m_awaitingTeam || teams != m_teams) {
        m_selectedTeamId.reset();
    }
    m_awaitingTeam = true;
    m_teams = teams;
    m_adminUrl = adminUrl;
    if (m_teamTile == nullptr) {
        m_teamTile = new TeamSelectionTile;
        connect(m_teamTile, &TeamSelectionTile::teamTapped, this, [this](const QString& teamId) {
            m_selectedTeamId = teamId;
            m_teamTile->setSelectedTeamId(m_selectedTeamId);
        });
        connect(m_teamTile, &TeamSelectionTile::manageTeamsClicked, this, &LaunchStatusWidget::manageTeams);
        connect(m_teamTile, &TeamSelectionTile::refreshClicked, this,
                &LaunchStatusWidget::refreshTeamsRequested);
        connect(m_teamTile, &TeamSelectionTile::cancelClicked, this,
                &LaunchStatusWidget::teamSelectionCancelled);
        connect(m_teamTile, &TeamSelectionTile::selectClicked, this, [this]() {
            if (m_selectedTeamId) {
                // A copy: the answer may end the question, and the choice with it, while it is delivered.
                const QString teamId = *m_selectedTeamId;
                Q_EMIT teamSelected(teamId);
            }
        });
        m_tilesLayout->insertWidget(static_cast<int>(m_tiles.size()), m_teamTile);
    }
    m_teamTile->setQuestion(m_teams, m_adminUrl);
    m_teamTile->setSelectedTeamId(m_selectedTeamId);
    updateLastTile();
}

void LaunchStatusWidget::manageTeams() {
    // Whether or not a browser opened, the launch is told: it logs where to create a team and asks again.
    UiUtils::openWebUrlOrExplain(this, QUrl(m_adminUrl));
    Q_EMIT createTeamRequested();
}

void LaunchStatusWidget::updateLastTile() {
    for (qsizetype i = 0; i < m_tiles.size(); ++i) {
        // The connector line leads on to the team tile while a question is open.
        m_tiles[i]->setLast(i == m_tiles.size() - 1 && m_teamTile == nullptr);
    }
}

void LaunchStatusWidget::restyle() {
    Style::setTextColour(m_notStarted, Style::colour(ColourRole::onSurface, 0.5));
    for (LaunchStepTile* tile : m_tiles) {
        tile->restyle();
    }
    if (m_teamTile != nullptr) {
        m_teamTile->restyle();
    }
}
