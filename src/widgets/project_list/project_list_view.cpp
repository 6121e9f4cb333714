/*
 * Shows the project list model as a tree kept always expanded, with every row painted by the
 * delegate, and turns a press and drag on any row of a project's block into a drag of the whole
 * project. A press outside the delegate's buttons arms a drag in m_pressed; a move past the
 * start-drag distance runs startProjectDrag, which fades the block through m_draggedPath for as
 * long as the drag runs. While the drag moves, dropPositionAt finds the landing spot and stores
 * the y of the line that paintEvent draws. The drop is then handed to the model's dropMimeData as
 * a top-level row. Keys and context menus are mapped to delegate buttons by row kind.
 */
#include "widgets/project_list/project_list_view.h"

#include "base/style.h"
#include "base/theme.h"
#include "widgets/project_list/project_list_accessible.h"
#include "widgets/project_list/project_list_delegate.h"
#include "widgets/project_list/project_list_model.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>

using RowKind = ProjectListModel::RowKind;

ProjectListView::ProjectListView(QWidget* parent)
    : QTreeView(parent)
    , m_delegate(new ProjectListDelegate(this)) {
    setItemDelegate(m_delegate);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    // With no indentation, no root decoration and no user expansion, the child rows sit flush
    // under their project; expansion happens only in code.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    // Drags start here (the whole block of a project is the handle); drops land through the model.
    setDragEnabled(false);
    setAcceptDrops(true);
    // The base class's indicator stays off because paintEvent draws its own line from m_dropLineY.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setAutoScroll(true);
    ProjectListAccessible::install();
}

void ProjectListView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    // The view forgets expansion on a reset, so every reset of the model expands all again.
    expandAll();
    connect(model, &QAbstractItemModel::modelReset, this, &QTreeView::expandAll);
}

ProjectListModel* ProjectListView::listModel() const {
    return qobject_cast<ProjectListModel*>(model());
}

// Each new top-level row is expanded so its task and launch rows show at once; rows inserted under
// a project need nothing, since that project is already open.
void ProjectListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    if (!parent.isValid()) {
        for (int row = start; row <= end; ++row) {
            setExpanded(model()->index(row, 0), true);
        }
    }
}

QModelIndex ProjectListView::projectRow(const QModelIndex& index) const {
    if (!index.isValid()) {
        return {};
    }
    // The list has two levels, so a child's parent is its project; importing and error rows
    // resolve to an invalid index.
    const QModelIndex top = index.parent().isValid() ? index.parent() : index;
    return ProjectListModel::kind(top) == RowKind::project ? top : QModelIndex();
}

QRect ProjectListView::blockRect(const QModelIndex& projectIndex) const {
    QRect rect = visualRect(projectIndex);
    const int children = model()->rowCount(projectIndex);
    if (children > 0) {
        // The children follow their project row directly, so joining the project row with the last
        // child covers the whole block; with no children the block is the project row alone.
        rect = rect.united(visualRect(model()->index(children - 1, 0, projectIndex)));
    }
    return rect;
}

// --- Painting ---

void ProjectListView::drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                              const QModelIndex& index) const {
    // The delegate paints the whole row, selection included (from the hub's selection, not the view's), and
    // the focus of the current row while the list has it.
    QStyleOptionViewItem option = options;
    // The base class's selected, focus and hover states are dropped so that only m_hover and the
    // focused current row set them here.
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (index == m_hover) {
        option.state |= QStyle::State_MouseOver;
    }
    if (hasFocus() && index == currentIndex()) {
        option.state |= QStyle::State_HasFocus;
    }
    // Every row of the dragged project's block, the project row and its children alike, is drawn
    // at 0.35 opacity while the drag runs.
    const bool dragged = !m_draggedPath.isEmpty() && projectRow(index).isValid() &&
                         projectRow(index).data(ProjectListModel::PathRole).toString() == m_draggedPath;
    // Saving and restoring the painter keeps the opacity from spreading to the rows painted after
    // this one.
    painter->save();
    if (dragged) {
        painter->setOpacity(0.35);
    }
    m_delegate->paint(painter, option, index);
    painter->restore();
}

void ProjectListView::paintEvent(QPaintEvent* event) {
    QTreeView::paintEvent(event);
    if (!m_dropLineY) {
        return;
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = Style::colour(ColourRole::primary);
    // The 2-pixel line runs from x 14 to 10 pixels short of the right edge; the ring of radius 4
    // centred at x 10 ends where the line starts.
    const int y = *m_dropLineY;
    painter.setPen(QPen(colour, 2));
    painter.drawLine(QPointF(14, y), QPointF(viewport()->width() - 10, y));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(10, y), 4, 4);
}

// --- Mouse and keys ---

QItemSelectionModel::SelectionFlags ProjectListView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    // Only task and launch target rows are selected; a press anywhere else (a project row, the empty end of
    // the list) leaves the selection as it is.
    if (!index.isValid() || !(model()->flags(index) & Qt::ItemIsSelectable)) {
        return QItemSelectionModel::NoUpdate;
    }
    return QTreeView::selectionCommand(index, event);
}

// The delegate gets every mouse position; the row is repainted even when the index is unchanged,
// so what the delegate shows under the pointer can follow the pointer within the row.
void ProjectListView::setHover(const QModelIndex& index, const std::optional<QPoint>& position) {
    m_delegate->setMousePosition(position);
    if (index != m_hover) {
        const QModelIndex before = m_hover;
        m_hover = index;
        if (before.isValid()) {
            viewport()->update(visualRect(before));
        }
    }
    if (index.isValid()) {
        viewport()->update(visualRect(index));
    }
    // The block of a project is its drag handle.
    const bool handle = index.isValid() && ProjectListModel::kind(index) == RowKind::project && position &&
                        ProjectListDelegate::buttonAt(visualRect(index), index, *position, font()) ==
                            ProjectListDelegate::Button::none;
    // The open hand appears only over a project row itself, away from its buttons.
    viewport()->setCursor(handle ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void ProjectListView::mousePressEvent(QMouseEvent* event) {
    // Only the primary button selects; the other buttons open menus and leave the selection alone.
    if (event->button() != Qt::LeftButton) {
        // Accepted here and never passed on, so the base class changes neither the selection nor
        // the current row.
        event->accept();
        return;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    // Each press first disarms any earlier drag.
    m_pressed = QPersistentModelIndex();
    // A press on any row of a project's block outside the delegate's buttons arms the drag and
    // records where it began.
    if (projectRow(index).isValid() &&
        ProjectListDelegate::buttonAt(visualRect(index), index, position, font()) ==
            ProjectListDelegate::Button::none) {
        m_pressed = index;
        m_pressPosition = position;
    }
    // The base class still runs, so a press on a task or launch row selects it.
    QTreeView::mousePressEvent(event);
}

void ProjectListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    setHover(indexAt(position), position);
    // Once armed, moves no longer reach the base class; for example, a press at (20, 30) and a
    // move to (26, 35) travel 11 by Manhattan length, and the drag starts once that reaches the
    // start-drag distance.
    if (event->buttons().testFlag(Qt::LeftButton) && m_pressed.isValid()) {
        // A held button over a project's block drags the block; it never sweeps the selection along.
        if ((position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            const QModelIndex pressed = m_pressed;
            // Disarmed before the drag starts, because the drag runs its own event loop until the
            // drop, and the press must not start a second drag afterwards.
            m_pressed = QPersistentModelIndex();
            startProjectDrag(pressed);
        }
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void ProjectListView::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = QPersistentModelIndex();
    QTreeView::mouseReleaseEvent(event);
}

void ProjectListView::leaveEvent(QEvent* event) {
    // No position: the old row is repainted and the cursor goes back to the arrow.
    setHover(QModelIndex(), std::nullopt);
    QTreeView::leaveEvent(event);
}

void ProjectListView::openProjectMenu(const QModelIndex& index) {
    const QModelIndex project = projectRow(index);
    if (project.isValid()) {
        // Scrolled into view first, so the actions button where the menu opens is on screen.
        scrollTo(project);
        m_delegate->press(project, ProjectListDelegate::Button::menu);
    }
}

void ProjectListView::keyPressEvent(QKeyEvent* event) {
    using Button = ProjectListDelegate::Button;
    const QModelIndex current = currentIndex();
    // The keypad modifier is masked out, so the keypad's Enter counts as plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool menuKey = (event->key() == Qt::Key_Menu && plain) ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (!current.isValid()) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // The menu key or Shift+F10 on any row of a project's block opens that project's menu.
    if (menuKey && projectRow(current).isValid()) {
        openProjectMenu(current);
        return;
    }
    const bool enter = plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
    const bool space = plain && event->key() == Qt::Key_Space;
    const RowKind kind = ProjectListModel::kind(current);
    Button button = Button::none;
    if (enter || space) {
        switch (kind) {
        case RowKind::task:
        case RowKind::site:
            button = Button::toggle;
            break;
        case RowKind::project:
            button = Button::menu;
            break;
        case RowKind::importError:
            button = Button::retry;
            break;
        case RowKind::addLaunch:
            // The "Launch" row is pressed with no button, the same as a click on the row itself.
            m_delegate->press(current, Button::none);
            return;
        case RowKind::importing:
            break;
        }
    } else if (plain && event->key() == Qt::Key_Delete && kind == RowKind::importError) {
        button = Button::dismiss;
    }
    if (button == Button::menu) {
        openProjectMenu(current);
        return;
    }
    if (button != Button::none) {
        m_delegate->press(current, button);
        return;
    }
    QTreeView::keyPressEvent(event);
}

void ProjectListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu opens at the current project's actions button, as the eye expects.
    if (event->reason() == QContextMenuEvent::Keyboard && projectRow(currentIndex()).isValid()) {
        openProjectMenu(currentIndex());
        event->accept();
        return;
    }
    // A mouse right click on any row of a project's block asks for the menu at the pointer; other
    // rows and empty space go to the base class.
    const QModelIndex project = projectRow(indexAt(event->pos()));
    if (project.isValid()) {
        Q_EMIT projectMenuRequested(project, event->globalPos());
        event->accept();
        return;
    }
    QTreeView::contextMenuEvent(event);
}

// --- Dragging a project ---

void ProjectListView::startProjectDrag(const QModelIndex& index) {
    const QModelIndex project = projectRow(index);
    if (!project.isValid()) {
        return;
    }
    QMimeData* data = model()->mimeData({project});
    // A model that gives no data for the project means no drag.
    if (data == nullptr) {
        return;
    }
    const QRect block = blockRect(project);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap image = viewport()->grab(block);
    // The grabbed block is copied at 0.85 opacity onto a transparent pixmap with the same device
    // pixel ratio, so the copy keeps the grab's size on scaled screens.
    QPixmap faded(image.size());
    faded.setDevicePixelRatio(image.devicePixelRatio());
    faded.fill(Qt::transparent);
    {
        QPainter painter(&faded);
        painter.setOpacity(0.85);
        painter.drawPixmap(0, 0, image);
    }
    drag->setPixmap(faded);
    // The hot spot is the press point relative to the block, so the image stays under the pointer
    // where it was grabbed.
    drag->setHotSpot(m_pressPosition - block.topLeft());
    m_draggedPath = project.data(ProjectListModel::PathRole).toString();
    viewport()->update();
    // This call blocks until the block is dropped or the drag is cancelled; the cleanup below runs
    // after either outcome.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    m_draggedPath.clear();
    m_dropLineY.reset();
    viewport()->update();
}

int ProjectListView::dropPositionAt(const QPoint& position, int* lineY) const {
    const ProjectListModel* list = listModel();
    const int count = list->visibleProjectCount();
    if (count == 0) {
        *lineY = 0;
        return 0;
    }
    // The visible projects are the last top-level rows: with one importing row, one error row and
    // three projects, rowCount is 5 and firstRow is 2.
    const int firstRow = list->rowCount() - count;
    const QRect first = blockRect(model()->index(firstRow, 0));
    const QRect last = blockRect(model()->index(firstRow + count - 1, 0));
    const QModelIndex project = projectRow(indexAt(position));
    if (!project.isValid()) {
        // Off every project (importing or error rows, empty space), a point at or below the top of
        // the last block lands last and any other point lands first.
        const bool below = position.y() >= last.top();
        *lineY = below ? last.bottom() + 1 : first.top();
        return below ? count : 0;
    }
    const QRect block = blockRect(project);
    const int at = project.row() - firstRow;
    // The upper half of a block lands before it, the lower half after it; for example, the lower
    // half of the project at row 4 with firstRow 2 gives 3, with the line just under that block.
    const bool upper = position.y() < block.center().y();
    *lineY = upper ? block.top() : block.bottom() + 1;
    return upper ? at : at + 1;
}

void ProjectListView::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags from this view that carry the model's type are taken; the base class's
    // dragEnterEvent is not called, so the dragging state is set here.
    if (event->source() == this &&
        event->mimeData()->hasFormat(QString::fromLatin1(ProjectListModel::mimeType))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        setState(DraggingState);
        return;
    }
    event->ignore();
}

void ProjectListView::dragMoveEvent(QDragMoveEvent* event) {
    // The base class scrolls the list when the block is held near its edges.
    QTreeView::dragMoveEvent(event);
    if (event->source() != this ||
        !event->mimeData()->hasFormat(QString::fromLatin1(ProjectListModel::mimeType))) {
        event->ignore();
        return;
    }
    int lineY = 0;
    (void)dropPositionAt(event->position().toPoint(), &lineY);
    m_dropLineY = lineY;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    viewport()->update();
}

void ProjectListView::dragLeaveEvent(QDragLeaveEvent* event) {
    // The line goes when the drag leaves the list.
    m_dropLineY.reset();
    QTreeView::dragLeaveEvent(event);
}

void ProjectListView::dropEvent(QDropEvent* event) {
    // The line is cleared first, whether or not the drop is taken.
    m_dropLineY.reset();
    viewport()->update();
    if (event->source() != this) {
        event->ignore();
        return;
    }
    int lineY = 0;
    const int position = dropPositionAt(event->position().toPoint(), &lineY);
    // Through the model's drop handling, with the position as a row of the top level.
    const int firstRow = listModel()->rowCount() - listModel()->visibleProjectCount();
    // The position among the visible projects goes back to a top-level row by adding firstRow; the
    // event is accepted only when the model takes the drop.
    if (model()->dropMimeData(event->mimeData(), Qt::MoveAction, firstRow + position, 0, QModelIndex())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    // The state is reset whether or not the model took the drop.
    setState(NoState);
}
