/*
 * Shows a question that holds a launch until a team is chosen. It has a spinner on the rail, a
 * heading and prompt, a bordered list of team rows (or an error box with the admin address when
 * there are none), and four buttons that re-emit their clicks as signals. The tile does not decide
 * the choice itself. A row press emits teamTapped with that row's id, and the owner answers
 * through setSelectedTeamId, which checks the matching row and enables Select only when that id is
 * among the shown teams. setQuestion rebuilds the rows only when the team list differs. Each
 * rebuild re-chains the Tab order so the teams come before the buttons.
 */
#include "widgets/launch_status/team_selection_tile.h"

#include "base/icons.h"
#include "base/style.h"
#include "widgets/launch_status/flow_layout.h"
#include "widgets/launch_status/launch_status_style.h"
#include "widgets/spinner.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <functional>

namespace {

// One team of the list: a radio button, the name (or the identifier) and, for a named team, its
// identifier. A press anywhere on the row chooses the team.
class TeamRow : public QFrame {
public:
    // onTap is called both by a click on the radio and by a left-button release over the row. It
    // receives no arguments: the tile binds the team's id into it.
    TeamRow(const Team& team, std::function<void()> onTap)
        : m_onTap(std::move(onTap))
        , m_radio(new QRadioButton)
        , m_name(new QLabel(team.displayName())) {
        setObjectName(QStringLiteral("teamRow"));
        setCursor(Qt::PointingHandCursor);
        m_radio->setObjectName(QStringLiteral("teamRadio"));
        // The view owns the choice: the button only shows it. The tile's group makes the teams one set of
        // choices that arrow keys move through (and decides exclusivity: each radio is alone in its row).
        // Auto-exclusive, a checkable button is a radio button to a screen reader, not a check box.
        m_radio->setAutoExclusive(true);
        m_radio->setAccessibleName(team.displayName());
        // Connected to clicked, not toggled. setChecked in setSelected doesn't emit clicked, so
        // showing the owner's choice never calls onTap back.
        QObject::connect(m_radio, &QRadioButton::clicked, this, [this]() { m_onTap(); });
        m_name->setObjectName(QStringLiteral("teamName"));
        m_name->setTextFormat(Qt::PlainText);
        m_name->setWordWrap(true);
        auto* labels = new QVBoxLayout;
        labels->setSpacing(1);
        labels->addWidget(m_name);
        // Only a team with a non-empty name gets the second "ID:" line.
        if (team.name && !team.name->isEmpty()) {
            m_id = new QLabel(QStringLiteral("ID: ") + team.id);
            m_id->setObjectName(QStringLiteral("teamId"));
            m_id->setTextFormat(Qt::PlainText);
            // The identifier can be selected with the mouse, so it can be copied.
            m_id->setTextInteractionFlags(Qt::TextSelectableByMouse);
            labels->addWidget(m_id);
        }
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 8, 12, 8);
        layout->setSpacing(10);
        layout->addWidget(m_radio, 0, Qt::AlignVCenter);
        layout->addLayout(labels, 1);
        // The radio has no text of its own to draw a focus mark around: the row shows it.
        m_radio->installEventFilter(this);
    }

    [[nodiscard]] QRadioButton* radio() const { return m_radio; }

    // Rebuilds the whole row style, because the background, the radio's colours and the focus ring
    // all depend on both the choice and the radio's focus. It is called again on each focus
    // change, with the stored m_selected.
    void setSelected(bool selected) {
        m_selected = selected;
        m_radio->setChecked(selected);
        QFont nameFont = font();
        nameFont.setBold(selected);
        m_name->setFont(nameFont);
        const QColor background = selected ? Style::colour(ColourRole::primaryContainer) : Qt::transparent;
        const QString primary = Style::css(ColourRole::primary);
        // The focus mark: a ring in the primary colour around the whole row (a transparent one otherwise,
        // so that nothing moves when focus comes and goes).
        const QColor ring =
            m_radio->hasFocus() ? Style::colour(ColourRole::primary) : QColor(Qt::transparent);
        // The radio button in the theme's colours: a ring in on-surface-variant, a ring and dot in primary
        // when chosen (the platform's radio can all but vanish on dark surfaces).
        setStyleSheet(
            QStringLiteral("#teamRow { background: %1; border-radius: 6px; border: 2px solid %4; }"
                           "QRadioButton::indicator { width: 16px; height: 16px; border-radius: 10px;"
                           " border: 2px solid %2; background: transparent; }"
                           "QRadioButton::indicator:checked { border-color: %3; background: qradialgradient("
                           "cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %3, stop: 0.48 %3,"
                           " stop: 0.56 transparent); }")
                .arg(Style::css(background), Style::css(ColourRole::onSurfaceVariant), primary,
                     Style::css(ring)));
        // The chosen row uses on-primary-container text over its primary-container background. The
        // id drops to 80% opacity there, and otherwise uses the variant colour at full strength.
        Style::setTextColour(
            m_name, Style::colour(selected ? ColourRole::onPrimaryContainer : ColourRole::onSurface));
        if (m_id != nullptr) {
            m_id->setFont(Style::smallFont(font()));
            Style::setTextColour(
                m_id, Style::colour(selected ? ColourRole::onPrimaryContainer : ColourRole::onSurfaceVariant,
                                    selected ? 0.8 : 1.0));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only focus changes on the row's own radio redraw the row. Everything else passes on
        // unchanged.
        if (watched == m_radio && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
            setSelected(m_selected);
        }
        return QFrame::eventFilter(watched, event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must be with the left button and still inside the row, so a press dragged
        // off the row chooses nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onTap();
        }
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
    QRadioButton* m_radio;
    QLabel* m_name;
    QLabel* m_id = nullptr;
    bool m_selected = false;
};

enum class ButtonKind { outlined, text, filled };

// Builds a style sheet for one of three button looks. Hover and press are primary at 8% and 12%
// opacity, and disabled text is on-surface at 38%.
QString buttonStyle(ButtonKind kind) {
    const QString primary = Style::css(ColourRole::primary);
    const QString hover = Style::css(ColourRole::primary, 0.08);
    const QString pressed = Style::css(ColourRole::primary, 0.12);
    const QString disabledText = Style::css(ColourRole::onSurface, 0.38);
    const QString disabledFill = Style::css(ColourRole::onSurface, 0.12);
    switch (kind) {
    case ButtonKind::outlined:
        // A disabled outlined button draws its border in the 12% on-surface colour used as the
        // disabled fill elsewhere.
        return QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2;"
                              " border-radius: 17px; padding: 0 16px 0 12px; min-height: 34px; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:pressed { background: %4; }"
                              "QPushButton:disabled { color: %5; border-color: %6; }")
            .arg(primary, Style::css(ColourRole::outline), hover, pressed, disabledText, disabledFill);
    case ButtonKind::text:
        return QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                              " border-radius: 17px; padding: 0 14px; min-height: 36px; }"
                              "QPushButton:hover { background: %2; }"
                              "QPushButton:pressed { background: %3; }"
                              "QPushButton:disabled { color: %4; }")
            .arg(primary, hover, pressed, disabledText);
    case ButtonKind::filled:
        return QStringLiteral("QPushButton { color: %1; background: %2; border: none;"
                              " border-radius: 18px; padding: 0 24px; min-height: 36px; }"
                              "QPushButton:hover { background: %3; }"
                              "QPushButton:pressed { background: %4; }"
                              "QPushButton:disabled { color: %5; background: %6; }")
            .arg(Style::css(ColourRole::onPrimary), primary,
                 // A primary fill a little lighter or darker, as hover and press overlays would give.
                 Style::css(Style::colour(ColourRole::primary).lighter(108)),
                 Style::css(Style::colour(ColourRole::primary).darker(108)), disabledText, disabledFill);
    }
    // Reached only for a value outside the three kinds, which returns an empty style.
    return {};
}

QPushButton* makeButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    // Every button gets an 18-pixel icon size, though only Manage Teams and Refresh get an icon,
    // in restyle.
    return button;
}

} // namespace

TeamSelectionTile::TeamSelectionTile(QWidget* parent)
    : QWidget(parent)
    , m_spinner(LaunchStatusStyle::makeSpinner())
    , m_heading(new QLabel(QStringLiteral("Team selection required")))
    , m_prompt(new QLabel(QStringLiteral("This domain requires team authentication. Please select a team:")))
    , m_list(new QFrame)
    , m_listLayout(new QVBoxLayout(m_list))
    , m_noTeamsBox(new QFrame)
    , m_noTeamsIcon(new QLabel)
    , m_noTeamsText(new QLabel)
    , m_manageButton(makeButton(QStringLiteral("Manage Teams"), QStringLiteral("manageTeamsButton")))
    , m_refreshButton(makeButton(QStringLiteral("Refresh"), QStringLiteral("refreshTeamsButton")))
    , m_cancelButton(makeButton(QStringLiteral("Cancel"), QStringLiteral("cancelTeamSelectionButton")))
    , m_selectButton(makeButton(QStringLiteral("Select"), QStringLiteral("selectTeamButton")))
    , m_bodyLayout(new QVBoxLayout)
    , m_teamGroup(new QButtonGroup(this)) {
    // The group is parented to the tile, so it outlives every rebuild of the rows. Its radios move
    // through it with the arrow keys.
    setObjectName(QStringLiteral("teamSelectionTile"));
    m_teamGroup->setExclusive(true);

    m_spinner->setObjectName(QStringLiteral("teamSpinner"));
    m_spinner->setAccessibleName(QStringLiteral("Waiting for team selection"));
    auto* rail = new QWidget;
    rail->setFixedWidth(LaunchStatusStyle::railWidth);
    auto* railLayout = new QVBoxLayout(rail);
    railLayout->setContentsMargins(0, 0, 0, 0);
    railLayout->addWidget(m_spinner, 0, Qt::AlignHCenter | Qt::AlignTop);
    // The stretch keeps the spinner at the top however tall the body grows.
    railLayout->addStretch(1);

    m_heading->setObjectName(QStringLiteral("teamSelectionHeading"));
    m_heading->setWordWrap(true);
    m_prompt->setObjectName(QStringLiteral("teamSelectionPrompt"));
    m_prompt->setWordWrap(true);

    m_list->setObjectName(QStringLiteral("teamList"));
    m_listLayout->setContentsMargins(4, 4, 4, 4);
    m_listLayout->setSpacing(2);

    m_noTeamsBox->setObjectName(QStringLiteral("noTeamsBox"));
    m_noTeamsIcon->setFixedSize(20, 20);
    m_noTeamsText->setObjectName(QStringLiteral("noTeamsText"));
    m_noTeamsText->setWordWrap(true);
    m_noTeamsText->setTextFormat(Qt::PlainText);
    m_noTeamsText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* boxLayout = new QHBoxLayout(m_noTeamsBox);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->setSpacing(10);
    boxLayout->addWidget(m_noTeamsIcon, 0, Qt::AlignTop);
    boxLayout->addWidget(m_noTeamsText, 1);

    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("teamButtons"));
    auto* buttonsLayout = new FlowLayout(buttons, 8);
    for (QPushButton* button : {m_manageButton, m_refreshButton, m_cancelButton, m_selectButton}) {
        buttonsLayout->addWidget(button);
    }
    // Select starts disabled and stays so until applySelection finds the chosen id among the
    // teams. As the default button it is the one Enter aims at.
    m_selectButton->setEnabled(false);
    m_selectButton->setDefault(true);
    connect(m_manageButton, &QPushButton::clicked, this, &TeamSelectionTile::manageTeamsClicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &TeamSelectionTile::refreshClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &TeamSelectionTile::cancelClicked);
    connect(m_selectButton, &QPushButton::clicked, this, &TeamSelectionTile::selectClicked);

    m_bodyLayout->setSpacing(6);
    m_bodyLayout->addWidget(m_heading);
    m_bodyLayout->addWidget(m_prompt);
    m_bodyLayout->addSpacing(4);
    m_bodyLayout->addWidget(m_list);
    m_bodyLayout->addWidget(m_noTeamsBox);
    m_bodyLayout->addSpacing(4);
    m_bodyLayout->addWidget(buttons);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(LaunchStatusStyle::railGap);
    layout->addWidget(rail);
    layout->addLayout(m_bodyLayout, 1);

    restyle();
    // m_teams is still empty here, so the first rebuild shows the no-teams box until setQuestion
    // brings a list.
    rebuildRows();
}

void TeamSelectionTile::setQuestion(const QList<Team>& teams, const QString& adminUrl) {
    // Compared before assigning, so asking the same question again keeps the rows, their focus and
    // the Tab order. The admin address in the no-teams text is updated every time regardless.
    const bool sameTeams = teams == m_teams;
    m_adminUrl = adminUrl;
    m_noTeamsText->setText(QStringLiteral("No teams found. Create a team at ") + adminUrl);
    if (!sameTeams) {
        m_teams = teams;
        rebuildRows();
    }
}

void TeamSelectionTile::setSelectedTeamId(const std::optional<QString>& teamId) {
    // No emptiness check is done here. An id not among the teams leaves every row unchecked and
    // Select disabled.
    m_selectedTeamId = teamId;
    applySelection();
}

void TeamSelectionTile::restyle() {
    m_spinner->setColour(Style::colour(ColourRole::primary));
    QFont headingFont = font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);
    Style::setTextColour(m_heading, Style::colour(ColourRole::primary));
    Style::setTextColour(m_prompt, Style::colour(ColourRole::onSurface));
    const int headingHeight = QFontMetrics(headingFont).height();
    // Same centring as the step tiles, but measured with the bold heading font. For example, an
    // indicator of 24 and a heading line of 18 give a top margin of 3.
    m_bodyLayout->setContentsMargins(0, std::max(0, (LaunchStatusStyle::indicatorSize - headingHeight) / 2),
                                     0, LaunchStatusStyle::tileGap);

    m_list->setStyleSheet(QStringLiteral("#teamList { border: 1px solid %1; border-radius: 10px; }")
                              .arg(Style::css(ColourRole::outlineVariant)));
    m_noTeamsBox->setStyleSheet(QStringLiteral("#noTeamsBox { background: %1; border-radius: 10px; }")
                                    .arg(Style::css(ColourRole::errorContainer)));
    const QColor onErrorContainer = Style::colour(ColourRole::onErrorContainer);
    Style::setTextColour(m_noTeamsText, onErrorContainer);
    // The info icon is redrawn in the on-error-container colour so it matches the text beside it.
    m_noTeamsIcon->setPixmap(Icons::get(Icons::Name::info, onErrorContainer)
                                 .pixmap(QSize(20, 20), m_noTeamsIcon->devicePixelRatioF()));

    const QColor primary = Style::colour(ColourRole::primary);
    m_manageButton->setStyleSheet(buttonStyle(ButtonKind::outlined));
    m_manageButton->setIcon(Icons::get(Icons::Name::openInBrowser, primary));
    m_refreshButton->setStyleSheet(buttonStyle(ButtonKind::outlined));
    m_refreshButton->setIcon(Icons::get(Icons::Name::refresh, primary));
    m_cancelButton->setStyleSheet(buttonStyle(ButtonKind::text));
    m_selectButton->setStyleSheet(buttonStyle(ButtonKind::filled));
    // The rows' styles hold theme colours too, and applySelection redraws each row through
    // setSelected.
    applySelection();
}

void TeamSelectionTile::rebuildRows() {
    // m_rows is emptied before its rows are deleted, so nothing reaches a deleted row through the
    // list.
    for (QWidget* row : std::exchange(m_rows, {})) {
        delete row;
    }
    for (const Team& team : m_teams) {
        // The id is captured by value, so each row emits the id of the team it was made for, even
        // after m_teams changes.
        auto* row = new TeamRow(team, [this, id = team.id]() { Q_EMIT teamTapped(id); });
        m_teamGroup->addButton(row->radio());
        m_listLayout->addWidget(row);
        m_rows.append(row);
    }
    m_list->setVisible(!m_teams.isEmpty());
    m_noTeamsBox->setVisible(m_teams.isEmpty());
    // Rows are made after the buttons: Tab goes through the teams first, as they show.
    const QList<QWidget*> order = focusOrder();
    // Links each widget to the next. For two teams the chain is radio 1, radio 2, Manage Teams,
    // Refresh, Cancel, Select.
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    // New rows start unchecked, so the current choice is applied again to them and to the Select
    // button.
    applySelection();
}

QList<QWidget*> TeamSelectionTile::focusOrder() const {
    QList<QWidget*> order;
    for (QWidget* row : m_rows) {
        // m_rows only ever holds TeamRows made in rebuildRows, so the cast holds.
        order.append(static_cast<TeamRow*>(row)->radio());
    }
    order << m_manageButton << m_refreshButton << m_cancelButton << m_selectButton;
    return order;
}

void TeamSelectionTile::focusChoice() {
    QWidget* target = m_manageButton;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // The first row is the default, and a row whose id matches the choice replaces it. With
        // teams A, B and C and B chosen, focus goes to B's radio; with nothing chosen, to A's.
        // With no teams at all, focus goes to Manage Teams.
        if (i == 0 || m_selectedTeamId == m_teams[i].id) {
            target = static_cast<TeamRow*>(m_rows[i])->radio();
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

void TeamSelectionTile::keyPressEvent(QKeyEvent* event) {
    // Return and Enter activate Select only while it is enabled. Otherwise the key goes to
    // QWidget's handling, which passes it on to the parent.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_selectButton->isEnabled()) {
        m_selectButton->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TeamSelectionTile::applySelection() {
    // An exclusive group keeps one button checked; no choice at all is shown with the group open.
    m_teamGroup->setExclusive(false);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // m_rows and m_teams are built together in rebuildRows, so index i names the same team in
        // both. An empty choice equals no id, so it unchecks every row.
        static_cast<TeamRow*>(m_rows[i])->setSelected(m_selectedTeamId == m_teams[i].id);
    }
    m_teamGroup->setExclusive(true);
    // Select is enabled only if the chosen id is still among the teams. If a refresh drops the
    // chosen team, Select turns off even though the id is kept.
    const bool chosen = m_selectedTeamId.has_value() &&
                        std::any_of(m_teams.begin(), m_teams.end(),
                                    [this](const Team& team) { return team.id == *m_selectedTeamId; });
    m_selectButton->setEnabled(chosen);
}
