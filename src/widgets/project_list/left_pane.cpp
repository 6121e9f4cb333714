/*
 * Builds the project pane and ties it to the ProjectProvider hub. Button, menu and dialog actions
 * call hub methods or emit the pane's signals. syncFromHub runs on every changed signal and pulls
 * the right-pane mode, the hint's visibility and the selected row back from the hub. Selection
 * flows both ways: syncSelection writes the hub's choice into the view under m_syncingSelection,
 * so onUserSelection, which passes a user's pick to the hub, ignores those writes. m_revealPath
 * and m_retriedPath hold a folder path until its row is listed; they are checked on each top-level
 * row insertion. A timer repaints "Importing..." rows only while such rows exist.
 */
#include "widgets/project_list/left_pane.h"

#include "base/icons.h"
#include "base/style.h"
#include "base/theme.h"
#include "providers/project_provider.h"
#include "utils/async_utils.h"
#include "widgets/icon_button.h"
#include "widgets/project_list/hint_bubble.h"
#include "widgets/project_list/project_list_delegate.h"
#include "widgets/project_list/project_list_model.h"
#include "widgets/project_list/project_list_view.h"
#include "widgets/project_list/remove_project_dialog.h"
#include "widgets/ui_utils.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

using RowKind = ProjectListModel::RowKind;
using Button = ProjectListDelegate::Button;

namespace {

// At 33 ms per frame the spinners get about 30 repaints a second.
constexpr int spinnerFrameMs = 33;

QWidget* makeDivider(QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedHeight(1);
    // The line's colour is its palette's Window colour, set in applyTheme; without auto-fill
    // nothing would be drawn.
    divider->setAutoFillBackground(true);
    return divider;
}

} // namespace

// The "Settings" row at the foot of the pane; highlighted while the settings form is open (the hub decides,
// so a click does not highlight it by itself). A plain button, not a checkable one: a screen reader would
// announce a check box to toggle.
class SettingsRow : public QAbstractButton {
public:
    explicit SettingsRow(QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("settingsRow"));
        setText(QStringLiteral("Settings"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(52);
        // WA_Hover makes the row repaint on mouse enter and leave, which paintEvent's underMouse
        // tint needs.
        setAttribute(Qt::WA_Hover);
        setAccessibleDescription(shortcutWords());
    }

    // The form is open: the row is highlighted, and a screen reader says so after its name, before the key.
    void setActive(bool active) {
        // Work is done only on a real change, so repeated hub syncs do not repaint the row. While
        // the form is open the description reads "Open. Shortcut: ..."; otherwise it is just the
        // shortcut words.
        if (active != m_active) {
            m_active = active;
            setAccessibleDescription(active ? QStringLiteral("Open. ") + shortcutWords() : shortcutWords());
            update();
        }
    }

    [[nodiscard]] static QKeySequence shortcut() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }
    [[nodiscard]] static QString shortcutWords() {
        return QStringLiteral("Shortcut: ") + shortcut().toString(QKeySequence::NativeText);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        Q_UNUSED(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The background is inset 6 px on each side, so the 52 px row draws a 40 px high rounded
        // box.
        const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
        const bool active = m_active;
        QColor background = Qt::transparent;
        // Active wins over hover and focus. Otherwise hover or focus gives an onSurface tint of
        // 0.06, or 0.12 while pressed. With none of these the background stays transparent.
        if (active) {
            background = Style::colour(ColourRole::primaryContainer);
        } else if (underMouse() || hasFocus()) {
            background = Style::colour(ColourRole::onSurface, isDown() ? 0.12 : 0.06);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(area, 8, 8);
        if (hasFocus()) {
            QStyleOptionFocusRect frame;
            frame.initFrom(this);
            frame.rect = area.toRect();
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
        }
        const QColor iconColour = active ? Style::colour(ColourRole::onPrimaryContainer)
                                         : Style::colour(ColourRole::onSurface, 0.7);
        const QColor textColour =
            active ? Style::colour(ColourRole::onPrimaryContainer) : Style::colour(ColourRole::onSurface);
        // The 20 px icon is centred vertically: a 52 px row puts its top at y 16.
        Icons::get(Icons::Name::settings, iconColour).paint(&painter, QRect(18, height() / 2 - 10, 20, 20));
        QFont textFont = font();
        textFont.setBold(active);
        painter.setFont(textFont);
        painter.setPen(textColour);
        // The text starts at x 52, just right of the icon, and stops 8 px short of the right edge.
        painter.drawText(QRect(52, 0, width() - 60, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool m_active = false;
};

QAbstractButton* LeftPane::settingsRow() const {
    return m_settingsRow;
}

LeftPane::LeftPane(ProjectProvider* hub, QWidget* parent)
    : QWidget(parent)
    , m_hub(hub)
    , m_model(new ProjectListModel(hub, this))
    , m_title(new QLabel(QStringLiteral("Projects"), this))
    , m_createButton(new IconButton(Icons::Name::newFolder, QStringLiteral("Create"), this))
    , m_importButton(new IconButton(Icons::Name::folderOpen, QStringLiteral("Import"), this))
    , m_topDivider(makeDivider(this))
    , m_hint(new HintBubble(this))
    , m_view(new ProjectListView(this))
    , m_bottomDivider(makeDivider(this))
    , m_settingsRow(new SettingsRow(this)) {
    setObjectName(QStringLiteral("leftPane"));
    setAutoFillBackground(true);
    m_title->setObjectName(QStringLiteral("paneTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_importButton->setObjectName(QStringLiteral("importButton"));
    // Import is drawn dimmer than the title; Create's colour is set by syncFromHub.
    m_importButton->setColourRole(ColourRole::onSurface, 0.7);
    m_view->setObjectName(QStringLiteral("projectList"));
    m_view->setAccessibleName(QStringLiteral("Projects"));
    m_view->setModel(m_model);
    // The tooltips are the buttons' own words; the keys that do the same are told to screen readers.
    m_createButton->setToolTip(QStringLiteral("Create"));
    m_importButton->setToolTip(QStringLiteral("Import"));
    m_createButton->setAccessibleDescription(
        QStringLiteral("Shortcut: ") + QKeySequence(QKeySequence::New).toString(QKeySequence::NativeText));
    m_importButton->setAccessibleDescription(
        QStringLiteral("Shortcut: ") + QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText));
    m_settingsRow->setToolTip(
        QStringLiteral("Settings (%1)").arg(SettingsRow::shortcut().toString(QKeySequence::NativeText)));

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("paneHeader"));
    header->setFixedHeight(56);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 0, 8, 0);
    headerLayout->setSpacing(2);
    headerLayout->addWidget(m_title);
    headerLayout->addStretch();
    headerLayout->addWidget(m_createButton);
    headerLayout->addWidget(m_importButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(m_topDivider);
    layout->addWidget(m_hint);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_bottomDivider);
    layout->addWidget(m_settingsRow);
    // Header buttons, the list, then Settings; the right pane follows.
    setTabOrder(m_createButton, m_importButton);
    setTabOrder(m_importButton, m_view);
    setTabOrder(m_view, m_settingsRow);

    connect(m_createButton, &QAbstractButton::clicked, hub, &ProjectProvider::showCreationForm);
    connect(m_importButton, &QAbstractButton::clicked, this, &LeftPane::importRequested);
    connect(m_settingsRow, &QAbstractButton::clicked, hub, [hub] { hub->showSettings(); });

    ProjectListDelegate* delegate = m_view->delegate();
    connect(delegate, &ProjectListDelegate::buttonClicked, this,
            [this](const QModelIndex& index, Button button) {
                switch (button) {
                case Button::toggle:
                    toggleRow(index);
                    break;
                case Button::menu: {
                    // The row is made current first, so the menu and keyboard focus refer to the
                    // same project.
                    makeCurrent(index);
                    const QRect rect = ProjectListDelegate::buttonRect(m_view->visualRect(index), index,
                                                                       Button::menu, m_view->font());
                    // The menu opens under the bottom-left corner of the row's menu button, mapped
                    // from viewport to screen coordinates.
                    showProjectMenu(index, m_view->viewport()->mapToGlobal(rect.bottomLeft()));
                    break;
                }
                case Button::retry:
                    // Focus goes with the folder through its "Importing..." row to the row it ends on, so a
                    // screen reader reads the new error (or the project) rather than losing its place.
                    if (m_view->hasFocus()) {
                        // The path is recorded only when the list has focus; a mouse click
                        // elsewhere does not move the current row later.
                        m_retriedPath = index.data(ProjectListModel::PathRole).toString();
                    }
                    AsyncUtils::startUnawaited(
                        m_hub->retryImportProject(index.data(ProjectListModel::PathRole).toString()),
                        QStringLiteral("Retrying an import"), this, UiUtils::errorBarOn(this));
                    break;
                case Button::dismiss:
                    // The path is read from the row at click time and passed straight to the hub.
                    m_hub->dismissImportError(index.data(ProjectListModel::PathRole).toString());
                    break;
                case Button::none:
                    break;
                }
            });
    connect(delegate, &ProjectListDelegate::addLaunchClicked, this, [this](const QModelIndex& index) {
        makeCurrent(index);
        // Rows with no project attached do nothing here beyond becoming current.
        if (const std::optional<Project> project = m_model->projectAt(index)) {
            m_hub->showLaunchCreation(*project);
        }
    });
    connect(m_view, &ProjectListView::projectMenuRequested, this, &LeftPane::showProjectMenu);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LeftPane::onUserSelection);

    // The small spinners of "Importing..." rows turn only while there are such rows.
    m_spinnerFrames.setInterval(spinnerFrameMs);
    connect(&m_spinnerFrames, &QTimer::timeout, this, &LeftPane::animateImportingRows);
    // Inserting or removing rows can change whether importing rows exist. The timer is touched
    // only when that need differs from its state, because QTimer::start on a running timer
    // restarts its interval.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_model, signal, this, [this] {
            if (m_model->hasImportingRows() != m_spinnerFrames.isActive()) {
                m_model->hasImportingRows() ? m_spinnerFrames.start() : m_spinnerFrames.stop();
            }
        });
    }
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { m_model->hasImportingRows() ? m_spinnerFrames.start() : m_spinnerFrames.stop(); });

    connect(hub, &ProjectProvider::changed, this, &LeftPane::syncFromHub);
    connect(hub, &ProjectProvider::projectInserted, this, [this](qsizetype index) {
        // The hub's index points into its own list; the path is kept because the model may not
        // show that row yet. It is tried now and again on each insertion.
        m_revealPath = m_hub->projects().at(index).path();
        revealWhenListed();
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent) {
        // Only top-level insertions count; rows inserted under a parent index are ignored.
        if (!parent.isValid()) {
            revealWhenListed();
            followRetried();
        }
    });
    Style::followTheme(this, [this] { applyTheme(); });
    // Runs once so the pane shows the hub's state at start.
    syncFromHub();
    // Importing rows present at construction never emit an insertion, so the timer is started here
    // instead.
    if (m_model->hasImportingRows()) {
        m_spinnerFrames.start();
    }
}

void LeftPane::applyTheme() {
    QPalette colours = palette();
    // Window and Base share a colour so the pane and the list's background match.
    colours.setColor(QPalette::Window, Style::colour(ColourRole::surfaceContainerLow));
    colours.setColor(QPalette::Base, Style::colour(ColourRole::surfaceContainerLow));
    colours.setColor(QPalette::WindowText, Style::colour(ColourRole::onSurface));
    setPalette(colours);
    // The view and its viewport are given the palette explicitly.
    m_view->setPalette(colours);
    m_view->viewport()->setPalette(colours);
    for (QWidget* divider : {m_topDivider, m_bottomDivider}) {
        QPalette line = divider->palette();
        line.setColor(QPalette::Window, Style::colour(ColourRole::outlineVariant));
        divider->setPalette(line);
    }
    m_view->viewport()->update();
}

void LeftPane::syncFromHub() {
    // Any right-pane mode other than None counts as an open form.
    const bool formOpen = !std::holds_alternative<PaneMode::None>(m_hub->rightPaneMode());
    // The opener is recorded only on the step from closed to open, so moving between forms keeps
    // the first one.
    if (formOpen && !m_formOpen) {
        // Opened from the Settings row, it gets focus back; from anywhere else, the list does.
        m_formOpener = window()->focusWidget() == m_settingsRow ? static_cast<QWidget*>(m_settingsRow)
                                                                : static_cast<QWidget*>(m_view);
    }
    m_formOpen = formOpen;
    const bool creating = std::holds_alternative<PaneMode::CreatingProject>(m_hub->rightPaneMode());
    // While the creation form is open, Create is drawn in primary at full strength; otherwise it
    // matches Import.
    m_createButton->setColourRole(creating ? ColourRole::primary : ColourRole::onSurface,
                                  creating ? 1.0 : 0.7);
    m_settingsRow->setActive(std::holds_alternative<PaneMode::Settings>(m_hub->rightPaneMode()));
    // The hint shows only when the hub has no projects, no folders being imported and no import
    // errors.
    m_hint->setVisible(m_hub->projects().isEmpty() && m_hub->importingPaths().isEmpty() &&
                       m_hub->importErrors().empty());
    syncSelection();
}

void LeftPane::syncSelection() {
    // The view's selection mirrors the hub's: keyboard navigation starts from it, and a click on the row the
    // hub already selected changes nothing.
    QItemSelectionModel* selection = m_view->selectionModel();
    const QModelIndex wanted = m_model->selectedIndex();
    // The guard is restored when the function returns, so the selection signals sent by the writes
    // below are dropped by onUserSelection.
    QScopedValueRollback<bool> guard(m_syncingSelection, true);
    // A new selection moves the current row to it; otherwise the current row stays where the keys left it.
    if (wanted.isValid()) {
        // A row already selected is left alone, so a repeated sync neither moves the current row
        // nor emits a selection change.
        if (!selection->isSelected(wanted)) {
            selection->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
        }
    } else if (selection->hasSelection()) {
        // Only the selection is cleared; the current row stays for keyboard navigation.
        selection->clearSelection();
    }
}

void LeftPane::onUserSelection() {
    if (m_syncingSelection) {
        return;
    }
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    // Only the first selected index is used.
    const QModelIndex index = selected.constFirst();
    if (const std::optional<Task> task = m_model->taskAt(index)) {
        // Picking the thing the hub already holds does not call it again. Rows that are neither a
        // task nor a site leave the hub's selection unchanged.
        if (!m_hub->selectedTask() || !m_hub->selectedTask()->isSameObject(*task)) {
            m_hub->selectTask(*task);
        }
    } else if (const std::optional<Site> site = m_model->siteAt(index)) {
        if (!m_hub->selectedSite() || !m_hub->selectedSite()->isSameObject(*site)) {
            m_hub->selectLaunch(*site);
        }
    }
}

void LeftPane::toggleRow(const QModelIndex& index) {
    const std::optional<Project> project = m_model->projectAt(index);
    if (!project) {
        return;
    }
    // The task is checked before the site, so a row that yields both toggles its task.
    if (const std::optional<Task> task = m_model->taskAt(index)) {
        AsyncUtils::startUnawaited(m_hub->toggleTask(*project, *task),
                                   QStringLiteral("Toggling ") + task->name, this, UiUtils::errorBarOn(this));
    } else if (const std::optional<Site> site = m_model->siteAt(index)) {
        AsyncUtils::startUnawaited(m_hub->toggleLaunch(*project, *site),
                                   QStringLiteral("Toggling ") + site->domain, this,
                                   UiUtils::errorBarOn(this));
    }
}

// Searches the hub's current list by path and returns the record listed now, or nothing if the
// project is gone. Menu entries and the removal dialog run this when used, not when opened.
std::optional<Project> LeftPane::listedProject(const QString& path) const {
    for (const Project& project : m_hub->projects()) {
        if (project.path() == path) {
            return project;
        }
    }
    return std::nullopt;
}

void LeftPane::showProjectMenu(const QModelIndex& projectIndex, const QPoint& globalPosition) {
    // The menu names its project by folder: the project may be reloaded while the menu is open, and each
    // entry then acts on the record listed at that moment.
    const QString path = projectIndex.data(ProjectListModel::PathRole).toString();
    // Only one menu is shown at a time. The old one is deleted on close, which turns m_menu null.
    if (m_menu) {
        m_menu->close();
    }
    const QColor iconColour = Style::colour(ColourRole::onSurfaceVariant);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("projectMenu"));
    // Once the menu closes it is deleted and the QPointer m_menu becomes null, so openMenu returns
    // null again.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* configure =
        menu->addAction(Icons::get(Icons::Name::settings, iconColour), QStringLiteral("Configure"));
    configure->setObjectName(QStringLiteral("configure"));
    connect(configure, &QAction::triggered, this, [this, path] {
        if (const std::optional<Project> project = listedProject(path)) {
            m_hub->showProjectConfiguration(*project);
        }
    });
    QAction* open =
        menu->addAction(Icons::get(Icons::Name::folderOpen, iconColour), QStringLiteral("Manage files"));
    open->setObjectName(QStringLiteral("open"));
    connect(open, &QAction::triggered, this, [this, path] {
        if (const std::optional<Project> project = listedProject(path)) {
            Q_EMIT openFolderRequested(*project);
        }
    });
    QAction* remove = menu->addAction(Icons::get(Icons::Name::deleteOutline, iconColour),
                                      QStringLiteral("Remove from list"));
    remove->setObjectName(QStringLiteral("remove"));
    // Remove only asks for confirmation; nothing is removed until the dialog is accepted.
    connect(remove, &QAction::triggered, this, [this, path] { confirmRemoval(path); });
    m_menu = menu;
    // popup returns at once; the actions run later through their connections.
    menu->popup(globalPosition);
}

void LeftPane::confirmRemoval(const QString& path) {
    const std::optional<Project> project = listedProject(path);
    // If the project has left the list, no dialog is shown.
    if (!project) {
        return;
    }
    auto* dialog = new RemoveProjectDialog(project->name(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires on both accept and reject, so focus returns to the list either way.
    connect(dialog, &QDialog::finished, this, &LeftPane::focusList);
    connect(dialog, &QDialog::accepted, this, [this, path] {
        // The project is looked up again on accept because the list may have changed while the
        // dialog was open.
        if (const std::optional<Project> listed = listedProject(path)) {
            AsyncUtils::startUnawaited(m_hub->removeProject(*listed), QStringLiteral("Removing ") + path,
                                       this, UiUtils::errorBarOn(this));
        }
    });
    m_removeDialog = dialog;
    // open shows the dialog without blocking; m_removeDialog turns null once it closes and is
    // deleted.
    dialog->open();
}

void LeftPane::takeBackFocus() {
    // A null opener, or the list, leads to focusList.
    if (m_formOpener == m_settingsRow) {
        m_settingsRow->setFocus(Qt::OtherFocusReason);
    } else {
        focusList();
    }
}

void LeftPane::focusList() {
    // With no current row, the hub's selected row is used, else row 0. On an empty model index(0,
    // 0) is invalid, makeCurrent ignores it, and only focus moves.
    if (!m_view->currentIndex().isValid()) {
        const QModelIndex selected = m_model->selectedIndex();
        makeCurrent(selected.isValid() ? selected : m_model->index(0, 0));
    }
    m_view->setFocus(Qt::OtherFocusReason);
}

void LeftPane::makeCurrent(const QModelIndex& index) {
    if (index.isValid()) {
        QScopedValueRollback<bool> guard(m_syncingSelection, true);
        // NoUpdate moves the current row without changing the selection, and the guard keeps any
        // resulting signal from reaching the hub. Invalid indexes are ignored.
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
}

void LeftPane::revealWhenListed() {
    if (m_revealPath.isEmpty()) {
        return;
    }
    const QModelIndex index = m_model->projectIndex(m_revealPath);
    // Until the row exists the path is kept, so a later insertion can try again.
    if (!index.isValid()) {
        return;
    }
    // The path is cleared before acting, so the project is revealed and focused only once.
    m_revealPath.clear();
    makeCurrent(index);
    m_view->scrollTo(index);
    m_view->setFocus(Qt::OtherFocusReason);
}

void LeftPane::followRetried() {
    if (m_retriedPath.isEmpty()) {
        return;
    }
    // Scans top-level rows for the retried folder. If none matches, the path is kept for the next
    // insertion.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row, 0);
        if (index.data(ProjectListModel::PathRole).toString() != m_retriedPath) {
            continue;
        }
        // The importing row holds the place until the error row or the project comes.
        if (ProjectListModel::kind(index) != RowKind::importing) {
            m_retriedPath.clear();
        }
        makeCurrent(index);
        m_view->scrollTo(index);
        return;
    }
}

// The importing rows are taken to be the first importingRowCount() rows; only their rectangles are
// repainted so the spinners advance without redrawing the whole list.
void LeftPane::animateImportingRows() {
    const int rows = m_model->importingRowCount();
    for (int row = 0; row < rows; ++row) {
        m_view->viewport()->update(m_view->visualRect(m_model->index(row, 0)));
    }
}
