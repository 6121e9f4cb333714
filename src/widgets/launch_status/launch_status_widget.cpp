#include "widgets/launch_status/launch_status_widget.h"

#include "base/style.h"
#include "widgets/launch_status/launch_status_style.h"
#include "widgets/launch_status/launch_step_tile.h"
#include "widgets/launch_status/team_selection_tile.h"
#include "widgets/ui_utils.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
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
    , m_notStarted(new QLabel(QStringLiteral("Launch not started yet")))
    , m_scroll(new QScrollArea)
    , m_tilesLayout(new QVBoxLayout)
    , m_contentLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("launchStatusWidget"));
    m_notStarted->setObjectName(QStringLiteral("launchNotStartedLabel"));
    m_notStarted->setAlignment(Qt::AlignCenter);
    m_notStarted->setMinimumHeight(160);

    // One scroll area for the whole view: the steps (or the line saying there are none), the team question
    // and, under them, whatever the pane puts there (the history), so the view fills the pane.
    auto* tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("launchStepTiles"));
    tiles->setLayout(m_tilesLayout);
    m_tilesLayout->setContentsMargins(20, 18, 20, 12);
    m_tilesLayout->setSpacing(0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("launchStepsContent"));
    content->setLayout(m_contentLayout);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_contentLayout->setSpacing(0);
    m_contentLayout->addWidget(m_notStarted);
    m_contentLayout->addWidget(tiles);
    m_contentLayout->addStretch(1);
    m_scroll->setObjectName(QStringLiteral("launchStepsScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Launch status"));
    tiles->setAccessibleName(QStringLiteral("Launch steps"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setWidget(content);
    // The pane behind shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    tiles->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
    Style::followTheme(this, [this] { restyle(); });
}

void LaunchStatusWidget::setFooter(QWidget* footer) {
    // After the steps and the team question, before the closing stretch.
    m_footer = footer;
    m_contentLayout->insertWidget(m_contentLayout->count() - 1, footer);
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
        // After the tiles already shown, before the team tile.
        m_tilesLayout->insertWidget(static_cast<int>(i), tile);
        // Shown now, not at the next turn of the event loop as a layout would: the view is visible already.
        tile->show();
        m_tiles.append(tile);
    }
    updateLastTile();
    chainTabOrder();
    m_notStarted->setVisible(steps.isEmpty());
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
    // A question newly asked (or asked again with other teams) comes into view with focus on it.
    const bool newQuestion = !m_awaitingTeam || teams != m_teams;
    if (newQuestion) {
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
        m_teamTile->show();
    }
    m_teamTile->setQuestion(m_teams, m_adminUrl);
    m_teamTile->setSelectedTeamId(m_selectedTeamId);
    updateLastTile();
    chainTabOrder();
    if (newQuestion) {
        showTeamQuestion();
    }
}

void LaunchStatusWidget::showTeamQuestion() {
    // The launch waits for an answer: the question comes into view and takes focus, at any size, once it is
    // laid out.
    QTimer::singleShot(0, this, [this, tile = QPointer<TeamSelectionTile>(m_teamTile)] {
        if (!tile || !isVisible()) {
            return;
        }
        m_scroll->widget()->layout()->activate();
        m_scroll->ensureWidgetVisible(tile, 0, 0);
        tile->focusChoice();
    });
}

void LaunchStatusWidget::chainTabOrder() {
    // Tiles are made as steps come, after the footer and the team tile: Tab follows the screen instead, the
    // steps, the team question, then the footer.
    QList<QWidget*> order;
    for (LaunchStepTile* tile : m_tiles) {
        for (QWidget* child : tile->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) != 0) {
                order.append(child);
            }
        }
    }
    if (m_teamTile != nullptr) {
        order.append(m_teamTile->focusOrder());
    }
    if (m_footer != nullptr) {
        for (QWidget* child : m_footer->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) != 0) {
                order.append(child);
                break; // the footer's own order goes on from its first
            }
        }
    }
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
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
    // The view scrolls by keyboard once focused, and shows it has focus: a ring in the primary colour, which
    // stands out from the surface in both themes.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#launchStepsScroll { border: 2px solid transparent; }"
                                           "QScrollArea#launchStepsScroll:focus { border-color: %1; }")
                                .arg(Style::css(ColourRole::primary)));
    for (LaunchStepTile* tile : m_tiles) {
        tile->restyle();
    }
    if (m_teamTile != nullptr) {
        m_teamTile->restyle();
    }
}
