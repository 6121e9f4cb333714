/*
 * Exposes the project list to screen readers. A factory gives each ProjectListView a list
 * interface, and that list hands out one row interface per model row, flattening each top-level
 * row and its direct children into a single reading order. Row interfaces are made lazily by
 * itemFor, registered with QAccessible and cached by persistent index, so repeated queries return
 * the same object, and sweep deletes the ones whose rows are gone. A row reads its texts, state
 * and geometry from the model and view each time it is asked. Its actions come from rowActions,
 * and doAction routes them to the selection model, the view's project menu or the delegate's
 * press, the same call a mouse release makes.
 */
#include "widgets/project_list/project_list_accessible.h"

#include "widgets/project_list/project_list_delegate.h"
#include "widgets/project_list/project_list_model.h"
#include "widgets/project_list/project_list_view.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

using Button = ProjectListDelegate::Button;
using RowKind = ProjectListModel::RowKind;

namespace {

// An action of a row: one of its painted buttons, or what a tap on the row does.
struct RowAction {
    QString name;
    QString key;
    // Stays none for tap actions. doAction then goes by selects, and an action with neither falls
    // to the delegate's press with Button::none.
    Button button = Button::none;
    bool selects = false;
};

// Lists the delegate's buttons for the row first, then at most one tap action chosen by row kind.
// A running task row gives Stop, then Show output; an import-error row gives Retry and Dismiss and
// no tap.
QList<RowAction> rowActions(const QModelIndex& index) {
    QList<RowAction> actions;
    for (const Button button : ProjectListDelegate::buttons(index)) {
        actions.append(
            {ProjectListDelegate::buttonName(index, button), ProjectListDelegate::buttonKey(button), button});
    }
    switch (ProjectListModel::kind(index)) {
    case RowKind::task:
        actions.append({QStringLiteral("Show output"), QString(), Button::none, true});
        break;
    case RowKind::site:
        actions.append({QStringLiteral("Show launch"), QString(), Button::none, true});
        break;
    case RowKind::addLaunch:
        // No button and selects is false, so doAction passes Button::none to press, which emits
        // addLaunchClicked for this kind; Enter is its key binding.
        actions.append({QStringLiteral("Add launch target"), QStringLiteral("Enter")});
        break;
    case RowKind::importing:
    case RowKind::importError:
    case RowKind::project:
        break;
    }
    return actions;
}

QAccessibleInterface* listFactory(const QString& className, QObject* object) {
    // Any other class gets null, which lets Qt try its other factories and built-in interfaces.
    if (className == QLatin1String("ProjectListView") && object != nullptr && object->isWidgetType()) {
        return new ProjectListAccessible(static_cast<ProjectListView*>(object));
    }
    return nullptr;
}

} // namespace

// --- The list ---

ProjectListAccessible::ProjectListAccessible(ProjectListView* view)
    : QAccessibleWidget(view, QAccessible::List) {
    QAbstractItemModel* model = view->model();
    // With no model, nothing is connected and cached items go away only in the destructor.
    if (model == nullptr) {
        return;
    }
    // Rows that went are forgotten; a row whose texts changed says so.
    const auto sweepAfter = [this] { sweep(); };
    // The view is the context object, so these connections drop if the view dies. The destructor
    // also disconnects them, because the lambdas capture this.
    m_connections.append(QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, sweepAfter));
    m_connections.append(QObject::connect(model, &QAbstractItemModel::modelReset, view, sweepAfter));
    m_connections.append(QObject::connect(model, &QAbstractItemModel::layoutChanged, view, sweepAfter));
    m_connections.append(QObject::connect(model, &QAbstractItemModel::dataChanged, view,
                                          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                                              announceChange(topLeft, bottomRight);
                                          }));
}

ProjectListAccessible::~ProjectListAccessible() {
    for (const QMetaObject::Connection& connection : m_connections) {
        QObject::disconnect(connection);
    }
    // The registered row interfaces are deleted with the list, so none outlives the cache that
    // holds their ids.
    for (const QAccessible::Id id : std::as_const(m_items)) {
        QAccessible::deleteAccessibleInterface(id);
    }
}

void ProjectListAccessible::install() {
    // The comma expression puts installFactory inside a function-local static's initializer, which
    // C++ runs once even across threads, so repeated calls add the factory once.
    static const bool installed = (QAccessible::installFactory(listFactory), true);
    Q_UNUSED(installed);
}

ProjectListView* ProjectListAccessible::view() const {
    return static_cast<ProjectListView*>(widget());
}

QList<QModelIndex> ProjectListAccessible::rows() const {
    // Every project is open under its row, so the rows read top to bottom are the model's rows in order.
    QList<QModelIndex> rows;
    const QAbstractItemModel* model = view()->model();
    if (model == nullptr) {
        return rows;
    }
    // Only two levels are walked. For top rows A (children a1, a2) and B, the order is A, a1, a2,
    // B at child indices 0 to 3.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        rows.append(top);
        for (int child = 0; child < model->rowCount(top); ++child) {
            rows.append(model->index(child, 0, top));
        }
    }
    return rows;
}

QAccessibleInterface* ProjectListAccessible::itemFor(const QModelIndex& index) const {
    if (!index.isValid()) {
        return nullptr;
    }
    // A persistent key follows the row across inserts and moves. The hash is mutable because Qt
    // asks for children through const methods.
    const QPersistentModelIndex key(index);
    if (const auto found = m_items.constFind(key); found != m_items.constEnd()) {
        return QAccessible::accessibleInterface(*found);
    }
    auto* item = new ProjectRowAccessible(view(), index);
    // registerAccessibleInterface takes ownership and returns the id kept here; later lookups go
    // through the id, not a raw pointer.
    m_items.insert(key, QAccessible::registerAccessibleInterface(item));
    return item;
}

int ProjectListAccessible::childCount() const {
    // Each call rebuilds the flat list, so childCount, child and indexOfChild each walk the whole
    // model.
    return static_cast<int>(rows().size());
}

QAccessibleInterface* ProjectListAccessible::child(int index) const {
    const QList<QModelIndex> all = rows();
    return index >= 0 && index < all.size() ? itemFor(all.at(index)) : nullptr;
}

int ProjectListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* item = dynamic_cast<const ProjectRowAccessible*>(child);
    // Anything that is not a row item answers -1.
    return item != nullptr ? static_cast<int>(rows().indexOf(QModelIndex(item->index()))) : -1;
}

QAccessibleInterface* ProjectListAccessible::childAt(int x, int y) const {
    // Clients pass screen coordinates, while indexAt expects viewport ones. A point over no row
    // gives an invalid index, and itemFor returns null.
    const QPoint position = view()->viewport()->mapFromGlobal(QPoint(x, y));
    return itemFor(view()->indexAt(position));
}

QAccessibleInterface* ProjectListAccessible::focusChild() const {
    // The current row counts as the focus child only while the view itself holds keyboard focus.
    return view()->hasFocus() ? itemFor(view()->currentIndex()) : nullptr;
}

void ProjectListAccessible::sweep() {
    for (auto it = m_items.begin(); it != m_items.end();) {
        // A persistent index turns invalid when its row is removed or the model resets. Those
        // interfaces are deleted and erased, and live rows keep their items.
        if (!it.key().isValid()) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
}

void ProjectListAccessible::announceChange(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    // Nothing is sent when no client is listening.
    if (!QAccessible::isActive()) {
        return;
    }
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // Only rows that already have an item are announced. A row no client has asked for has
        // nothing to update, and lookups use column 0 as rows() does.
        const auto found = m_items.constFind(QPersistentModelIndex(topLeft.sibling(row, 0)));
        if (found == m_items.constEnd()) {
            continue;
        }
        QAccessibleInterface* item = QAccessible::accessibleInterface(*found);
        // Both events go out whatever roles changed, since name and description are read from the
        // model on each query.
        for (const QAccessible::Event type : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
            QAccessibleEvent event(item, type);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// --- A row ---

ProjectRowAccessible::ProjectRowAccessible(ProjectListView* view, const QModelIndex& index)
    : m_view(view)
    , m_index(index) {}

bool ProjectRowAccessible::isValid() const {
    // QPointer makes a deleted view read as invalid rather than dangling, and a removed row does
    // the same through its persistent index.
    return m_view && m_index.isValid();
}

QWindow* ProjectRowAccessible::window() const {
    return m_view ? m_view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* ProjectRowAccessible::parent() const {
    return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
}

QString ProjectRowAccessible::text(QAccessible::Text type) const {
    if (!isValid()) {
        return {};
    }
    switch (type) {
    case QAccessible::Name: {
        // The row's name with what it belongs to, where the model gives one.
        const QVariant named = m_index.data(Qt::AccessibleTextRole);
        // Falls back to the display text when the model gives no accessible text.
        return named.isValid() ? named.toString() : m_index.data(Qt::DisplayRole).toString();
    }
    case QAccessible::Description:
        return m_index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect ProjectRowAccessible::rect() const {
    if (!isValid()) {
        return {};
    }
    const QRect row = m_view->visualRect(m_index);
    // visualRect is in viewport coordinates, so the top-left is mapped to the screen and the size
    // kept.
    return {m_view->viewport()->mapToGlobal(row.topLeft()), row.size()};
}

QAccessible::State ProjectRowAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
    // focused also needs view focus, while active marks the current row alone.
    state.active = m_view->currentIndex() == m_index;
    const RowKind kind = ProjectListModel::kind(m_index);
    // These are the two kinds whose tap action in rowActions selects the row.
    state.selectable = kind == RowKind::task || kind == RowKind::site;
    state.selected = m_index.data(ProjectListModel::SelectedRole).toBool();
    const QRect row = m_view->visualRect(m_index);
    // A row scrolled out of view is flagged offscreen but still listed, since rows() walks the
    // model rather than what is painted.
    state.offscreen = !m_view->viewport()->rect().intersects(row);
    state.invisible = !m_view->isVisible();
    return state;
}

void* ProjectRowAccessible::interface_cast(QAccessible::InterfaceType type) {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

QStringList ProjectRowAccessible::actionNames() const {
    QStringList names;
    if (isValid()) {
        for (const RowAction& action : rowActions(m_index)) {
            names.append(action.name);
        }
    }
    return names;
}

QString ProjectRowAccessible::localizedActionDescription(const QString& name) const {
    // Start on a row named Build gives "Start Build". A name not among the row's current actions
    // gives an empty string.
    return actionNames().contains(name) ? name + QStringLiteral(" ") + text(QAccessible::Name) : QString();
}

QStringList ProjectRowAccessible::keyBindingsForAction(const QString& name) const {
    if (!isValid()) {
        return {};
    }
    for (const RowAction& action : rowActions(m_index)) {
        if (action.name == name && !action.key.isEmpty()) {
            return {action.key};
        }
    }
    return {};
}

void ProjectRowAccessible::doAction(const QString& name) {
    if (!isValid()) {
        return;
    }
    // Names are matched against the current actions. "Start" sent after the task began running
    // finds nothing, since the toggle is then named Stop. The first match runs, then the method
    // returns.
    for (const RowAction& action : rowActions(m_index)) {
        if (action.name != name) {
            continue;
        }
        if (action.selects) {
            // ClearAndSelect makes this row current and the only selected one.
            m_view->selectionModel()->setCurrentIndex(m_index, QItemSelectionModel::ClearAndSelect);
        } else if (action.button == Button::menu) {
            m_view->openProjectMenu(m_index);
        } else {
            // Start/Stop, Retry, Dismiss and the add-launch tap all reach press, so mouse and
            // screen reader end in the same signals.
            m_view->delegate()->press(m_index, action.button);
        }
        return;
    }
}
