/*
 * Presents the hub's projects as a two-level tree for the project list: top-level rows are folders
 * still importing, then folders whose import failed, then visible projects. Each project row
 * parents its tasks, then its launch targets, or a single "Launch" row when it has none. Child
 * indexes carry their project's ProjectNode as internal pointer and top-level ones carry null,
 * which is how parent() and kind() tell the levels apart. Hub signals drive in-place updates:
 * syncImports reconciles importing and error rows and then calls syncProjects, while
 * onStatusChanged and syncSelection repaint single rows.
 */
#include "widgets/project_list/project_list_model.h"

#include "providers/project_provider.h"

#include <QMimeData>
#include <QSet>
#include <algorithm>

namespace {

// Second line of a task row: "Running..." while running, and "Exit: N" for a run that ended with a
// nonzero code, so a failed run with code 3 gives "Exit: 3". Otherwise it is empty, so an idle
// task or a success with code 0 shows no second line.
QString taskSubtitle(const Task& task) {
    if (task.status == TaskStatus::running) {
        return QStringLiteral("Running...");
    }
    if (task.status != TaskStatus::idle && task.lastExitCode && *task.lastExitCode != 0) {
        return QStringLiteral("Exit: ") + QString::number(*task.lastExitCode);
    }
    return {};
}

// What the play icon's colour says of a task without a second line.
QString taskStatusWords(const Task& task) {
    switch (task.status) {
    case TaskStatus::idle:
        return QStringLiteral("Not running");
    case TaskStatus::running:
        return QStringLiteral("Running...");
    case TaskStatus::success:
        return QStringLiteral("Finished");
    case TaskStatus::failed:
        return QStringLiteral("Failed");
    }
    // Reached only for a status value outside the four cases.
    return {};
}

// An idle launch target shows its domain; the other states replace the domain with a word of
// progress or outcome.
QString siteSubtitle(const Site& site) {
    switch (site.status) {
    case TaskStatus::idle:
        return site.domain;
    case TaskStatus::running:
        return QStringLiteral("Launching...");
    case TaskStatus::success:
        return QStringLiteral("Launched");
    case TaskStatus::failed:
        return QStringLiteral("Failed");
    }
    return site.domain;
}

// Said beside the row's own text while its launch waits for the user: the question is in the launch view.
bool waitsForTeam(const Site& site) {
    // Waiting means the launch is running and its latest step is paused; a launch with no steps is
    // never waiting.
    return site.status == TaskStatus::running && !site.steps.isEmpty() &&
           site.steps.constLast().status == LaunchStepStatus::paused;
}
const QString waitingForTeam = QStringLiteral("Waiting for your choice of team");

} // namespace

ProjectListModel::ProjectListModel(ProjectProvider* hub, QObject* parent)
    : QAbstractItemModel(parent)
    , m_hub(hub) {
    // Insertions, removals, moves and replacements are not applied from the signal's arguments;
    // each one reconciles the whole project list through syncProjects.
    connect(hub, &ProjectProvider::projectsReset, this, &ProjectListModel::reset);
    connect(hub, &ProjectProvider::projectInserted, this, &ProjectListModel::syncProjects);
    connect(hub, &ProjectProvider::projectRemoved, this, &ProjectListModel::syncProjects);
    connect(hub, &ProjectProvider::projectMoved, this, &ProjectListModel::syncProjects);
    connect(hub, &ProjectProvider::projectReplaced, this, &ProjectListModel::syncProjects);
    connect(hub, &ProjectProvider::taskChanged, this, &ProjectListModel::onStatusChanged);
    // A site's child row comes after all the task rows, so with 3 tasks site 1 is row 4. The range
    // check uses the node's cached project, which onStatusChanged refreshes only afterwards.
    connect(hub, &ProjectProvider::siteChanged, this, [this](const QString& path, qsizetype siteIndex) {
        const int position = nodePosition(path);
        if (position >= 0 && siteIndex >= 0 && siteIndex < m_nodes[position]->project.sites().size()) {
            onStatusChanged(path, m_nodes[position]->project.tasks().size() + siteIndex);
        }
    });
    connect(hub, &ProjectProvider::importsChanged, this, &ProjectListModel::syncImports);
    connect(hub, &ProjectProvider::changed, this, &ProjectListModel::syncSelection);
    // Rows are filled once here; after this only the hub's signals change them.
    reset();
}

ProjectListModel::~ProjectListModel() = default;

// --- Structure ---

int ProjectListModel::childCount(const Project& project) {
    // Tasks first, then sites, and a project with no sites still gets one row, the "Launch" row: 2
    // tasks and 0 sites give 3 rows.
    return static_cast<int>(project.tasks().size() + std::max<qsizetype>(1, project.sites().size()));
}

// A child index resolves to its parent project's node. A top-level index resolves only when its
// row lies in the project range, so importing and error rows give null.
ProjectListModel::ProjectNode* ProjectListModel::nodeOf(const QModelIndex& index) const {
    if (!index.isValid()) {
        return nullptr;
    }
    if (index.internalPointer() != nullptr) {
        return static_cast<ProjectNode*>(index.internalPointer());
    }
    const int position = index.row() - projectBase();
    return position >= 0 && position < visibleProjectCount() ? m_nodes[position].get() : nullptr;
}

// Only two levels exist: top-level rows get a null internal pointer, children of a project row get
// its node, and a child index (non-null pointer) never has children.
QModelIndex ProjectListModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) {
        return {};
    }
    if (!parent.isValid()) {
        return row < rowCount() ? createIndex(row, 0, nullptr) : QModelIndex();
    }
    if (parent.internalPointer() != nullptr || parent.column() != 0) {
        return {};
    }
    ProjectNode* node = nodeOf(parent);
    if (node == nullptr || row >= childCount(node->project)) {
        return {};
    }
    return createIndex(row, 0, node);
}

QModelIndex ProjectListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalPointer() == nullptr) {
        return {};
    }
    // The node's row, kept current by renumber(), is the project's top-level row.
    return createIndex(static_cast<ProjectNode*>(child.internalPointer())->row, 0, nullptr);
}

int ProjectListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return projectBase() + visibleProjectCount();
    }
    // Only project rows have children; importing and error rows resolve to no node and so report
    // zero.
    if (parent.column() != 0 || parent.internalPointer() != nullptr) {
        return 0;
    }
    const ProjectNode* node = nodeOf(parent);
    return node != nullptr ? childCount(node->project) : 0;
}

int ProjectListModel::columnCount(const QModelIndex& parent) const {
    Q_UNUSED(parent);
    return 1;
}

// Static: it reads the model back from the index itself. An index from any other model reads as
// importing.
ProjectListModel::RowKind ProjectListModel::kind(const QModelIndex& index) {
    const auto* model = qobject_cast<const ProjectListModel*>(index.model());
    if (model == nullptr) {
        return RowKind::importing;
    }
    if (index.internalPointer() != nullptr) {
        const Project& project = static_cast<ProjectNode*>(index.internalPointer())->project;
        if (index.row() < project.tasks().size()) {
            return RowKind::task;
        }
        // A child past the tasks is a site, unless the project has none, in which case it is the
        // lone "Launch" row.
        return project.sites().isEmpty() ? RowKind::addLaunch : RowKind::site;
    }
    if (index.row() < model->errorBase()) {
        return RowKind::importing;
    }
    if (index.row() < model->projectBase()) {
        return RowKind::importError;
    }
    return RowKind::project;
}

std::optional<Project> ProjectListModel::projectAt(const QModelIndex& index) const {
    if (index.model() != this) {
        return std::nullopt;
    }
    // For a child row the owning project answers, so task, site and "Launch" rows all map to their
    // project. Importing and error rows give nullopt.
    const ProjectNode* node = nodeOf(index.internalPointer() != nullptr ? index.parent() : index);
    return node != nullptr ? std::optional<Project>(node->project) : std::nullopt;
}

std::optional<Task> ProjectListModel::taskAt(const QModelIndex& index) const {
    if (index.model() != this || kind(index) != RowKind::task) {
        return std::nullopt;
    }
    return static_cast<ProjectNode*>(index.internalPointer())->project.tasks().at(index.row());
}

std::optional<Site> ProjectListModel::siteAt(const QModelIndex& index) const {
    if (index.model() != this || kind(index) != RowKind::site) {
        return std::nullopt;
    }
    const Project& project = static_cast<ProjectNode*>(index.internalPointer())->project;
    // Site rows are numbered after the tasks, so the task count is subtracted to reach the site
    // list.
    return project.sites().at(index.row() - project.tasks().size());
}

QModelIndex ProjectListModel::projectIndex(const QString& path) const {
    const int position = nodePosition(path);
    return position >= 0 ? createIndex(projectBase() + position, 0, nullptr) : QModelIndex();
}

// Searches each node's tasks, then its sites, for the hub's selection by isSameObject and returns
// the first match as a child index. With nothing selected or no match it returns an invalid index.
QModelIndex ProjectListModel::selectedIndex() const {
    const std::optional<Task>& task = m_hub->selectedTask();
    const std::optional<Site>& site = m_hub->selectedSite();
    if (!task && !site) {
        return {};
    }
    for (const auto& node : m_nodes) {
        const Project& project = node->project;
        for (qsizetype i = 0; task && i < project.tasks().size(); ++i) {
            if (project.tasks()[i].isSameObject(*task)) {
                return createIndex(static_cast<int>(i), 0, node.get());
            }
        }
        for (qsizetype i = 0; site && i < project.sites().size(); ++i) {
            if (project.sites()[i].isSameObject(*site)) {
                return createIndex(static_cast<int>(project.tasks().size() + i), 0, node.get());
            }
        }
    }
    return {};
}

// Keeps what follows the last backslash, then what follows the last slash, so both separators
// work: C:\work/blog gives "blog". With neither separator the whole path stays, and a trailing
// separator leaves an empty name.
QString ProjectListModel::folderName(const QString& path) {
    const QString afterBackslash = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    return afterBackslash.mid(afterBackslash.lastIndexOf(QLatin1Char('/')) + 1);
}

// --- Data ---

QVariant ProjectListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
        return {};
    }
    const RowKind rowKind = kind(index);
    // KindRole is answered for every kind of row, ahead of the per-kind roles.
    if (role == KindRole) {
        return static_cast<int>(rowKind);
    }
    switch (rowKind) {
    case RowKind::importing: {
        // Importing rows start at row 0, so the row number is the list position directly.
        const QString& path = m_importing.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return folderName(path);
        case SubtitleRole:
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("Importing...");
        case PathRole:
        case Qt::ToolTipRole:
            return path;
        default:
            return {};
        }
    }
    case RowKind::importError: {
        // Error rows follow the importing rows, so errorBase() is subtracted.
        const auto& [path, error] = m_errors.at(index.row() - errorBase());
        switch (role) {
        case Qt::DisplayRole:
            return folderName(path);
        case SubtitleRole:
        case Qt::AccessibleDescriptionRole:
            return error;
        case PathRole:
            return path;
        case Qt::ToolTipRole:
            return path + QStringLiteral("\n") + error;
        default:
            return {};
        }
    }
    case RowKind::project: {
        const Project& project = nodeOf(index)->project;
        switch (role) {
        case Qt::DisplayRole:
            return project.name();
        case SubtitleRole:
        case Qt::AccessibleDescriptionRole:
        case PathRole:
        case Qt::ToolTipRole:
            return project.path();
        default:
            return {};
        }
    }
    case RowKind::task: {
        // kind() said task, so taskAt cannot be empty here.
        const Task task = *taskAt(index);
        switch (role) {
        case Qt::DisplayRole:
            return task.name;
        case Qt::AccessibleTextRole:
            // Two projects' "build" rows read apart: "build, blog".
            return task.name + QStringLiteral(", ") +
                   static_cast<ProjectNode*>(index.internalPointer())->project.name();
        case SubtitleRole: {
            const QString subtitle = taskSubtitle(task);
            // An empty subtitle becomes an invalid QVariant, so SubtitleRole reports no second
            // line rather than an empty one.
            return subtitle.isEmpty() ? QVariant() : QVariant(subtitle);
        }
        case Qt::AccessibleDescriptionRole: {
            const QString subtitle = taskSubtitle(task);
            // Screen readers always get words: the status words stand in when there is no
            // subtitle.
            return subtitle.isEmpty() ? taskStatusWords(task) : subtitle;
        }
        case Qt::ToolTipRole:
            return task.command;
        case StatusRole:
            return static_cast<int>(task.status);
        case SelectedRole:
            return m_hub->selectedTask() && m_hub->selectedTask()->isSameObject(task);
        default:
            return {};
        }
    }
    case RowKind::site: {
        const Site site = *siteAt(index);
        switch (role) {
        case Qt::DisplayRole:
            return site.name;
        case Qt::AccessibleTextRole:
            return site.name + QStringLiteral(", ") +
                   static_cast<ProjectNode*>(index.internalPointer())->project.name();
        case SubtitleRole:
            return siteSubtitle(site);
        case Qt::AccessibleDescriptionRole:
            // The waiting note goes only into the accessible description and the tooltip;
            // SubtitleRole stays siteSubtitle alone.
            return waitsForTeam(site) ? siteSubtitle(site) + QLatin1Char(' ') + waitingForTeam
                                      : siteSubtitle(site);
        case Qt::ToolTipRole:
            return waitsForTeam(site) ? site.domain + QStringLiteral("\n") + waitingForTeam : site.domain;
        case StatusRole:
            return static_cast<int>(site.status);
        case SelectedRole:
            return m_hub->selectedSite() && m_hub->selectedSite()->isSameObject(site);
        default:
            return {};
        }
    }
    case RowKind::addLaunch:
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("Launch");
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("Add a launch target");
        default:
            return {};
        }
    }
    return {};
}

// The invalid root accepts drops, so a project can land in the gaps between top-level rows.
// Importing and error rows can be neither dragged nor selected; child rows can be dragged and
// carry their project; only task and site rows are selectable.
Qt::ItemFlags ProjectListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::ItemIsDropEnabled;
    }
    switch (kind(index)) {
    case RowKind::importing:
    case RowKind::importError:
        return Qt::ItemIsEnabled;
    case RowKind::project:
        return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    case RowKind::task:
    case RowKind::site:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    case RowKind::addLaunch:
        return Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    }
    return Qt::NoItemFlags;
}

// --- Reordering ---

QStringList ProjectListModel::mimeTypes() const {
    return {QString::fromLatin1(mimeType)};
}

// The first index that belongs to a project decides, so a drag started on a task, site or "Launch"
// row carries its project's path as UTF-8. If no index maps to a project, no data is made.
QMimeData* ProjectListModel::mimeData(const QModelIndexList& indexes) const {
    for (const QModelIndex& index : indexes) {
        if (const std::optional<Project> project = projectAt(index)) {
            auto* data = new QMimeData;
            data->setData(QString::fromLatin1(mimeType), project->path().toUtf8());
            return data;
        }
    }
    return nullptr;
}

Qt::DropActions ProjectListModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::DropActions ProjectListModel::supportedDropActions() const {
    return Qt::MoveAction;
}

bool ProjectListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                       const QModelIndex& parent) const {
    Q_UNUSED(row);
    Q_UNUSED(column);
    Q_UNUSED(parent);
    // Only a move of a path that names a visible project is accepted; where it lands is worked out
    // later by dropPosition.
    return data != nullptr && action == Qt::MoveAction && data->hasFormat(QString::fromLatin1(mimeType)) &&
           nodePosition(QString::fromUtf8(data->data(QString::fromLatin1(mimeType)))) >= 0;
}

// Returns the visible-project position to insert before, from 0 to count. On the root, row -1 (a
// drop below the rows) means the end, and other rows are clamped into the project range, so a drop
// among the importing rows lands at 0.
int ProjectListModel::dropPosition(int row, const QModelIndex& parent) const {
    const int count = visibleProjectCount();
    if (!parent.isValid()) {
        return row < 0 ? count : std::clamp(row - projectBase(), 0, count);
    }
    // Inside a project's block: before the project in its upper half, after it in its lower half.
    const QModelIndex top = parent.internalPointer() != nullptr ? parent.parent() : parent;
    const ProjectNode* node = nodeOf(top);
    // A non-project row lies above the projects, so the drop goes to the front.
    if (node == nullptr) {
        return top.row() < projectBase() ? 0 : count;
    }
    const int position = top.row() - projectBase();
    // A drop onto a child counts as just below it; otherwise row is the gap inside the block, or
    // -1 when the drop is onto the project row itself. With 4 children, a drop onto child 2 gives
    // 3, which is past 4/2, so it lands after; a drop onto the project row gives -1, so it lands
    // before.
    const int inBlock = parent.internalPointer() != nullptr ? parent.row() + 1 : row;
    return inBlock <= childCount(node->project) / 2 ? position : position + 1;
}

bool ProjectListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent) {
    if (action == Qt::IgnoreAction) {
        // IgnoreAction is accepted and does nothing.
        return true;
    }
    if (!canDropMimeData(data, action, row, column, parent)) {
        return false;
    }
    const int from = nodePosition(QString::fromUtf8(data->data(QString::fromLatin1(mimeType))));
    moveVisibleProject(from, dropPosition(row, parent));
    return true;
}

// `to` follows dropPosition, where count means the end. Both positions are turned into hub indexes
// by path because hidden projects hold slots in the hub's list: fullTo is the hub index of the
// project now at `to`, or the full list's size.
void ProjectListModel::moveVisibleProject(int from, int to) {
    const int count = visibleProjectCount();
    if (from < 0 || from >= count || to < 0 || to > count) {
        return;
    }
    // The hub reorders its full list, which also holds the projects hidden behind "Importing..." rows.
    const QList<Project>& all = m_hub->projects();
    const auto fullIndexOf = [&all](const QString& path) -> int {
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].path() == path) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int fullFrom = fullIndexOf(m_nodes[from]->project.path());
    const int fullTo = to < count ? fullIndexOf(m_nodes[to]->project.path()) : static_cast<int>(all.size());
    // Nothing is reordered if either path is missing from the hub's list.
    if (fullFrom < 0 || fullTo < 0) {
        return;
    }
    m_hub->reorderProjects(fullFrom, fullTo);
}

// --- Following the hub ---

int ProjectListModel::nodePosition(const QString& path) const {
    // Linear search by path; -1 when no node has it.
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i]->project.path() == path) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A path with an importing or error row is not also shown as a project, so each folder appears
// once.
bool ProjectListModel::isVisible(const QString& path) const {
    return !m_importing.contains(path) &&
           std::none_of(m_errors.begin(), m_errors.end(), [&path](const auto& e) { return e.first == path; });
}

// Every project row shifts when importing or error rows come or go, so each such change renumbers
// before its end call; parent() reads these rows.
void ProjectListModel::renumber() {
    const int base = projectBase();
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        m_nodes[i]->row = base + static_cast<int>(i);
    }
}

// Full rebuild. Importing paths take the hub set's iteration order and errors the hub's order.
// Projects keep hub order, skipping hidden paths and any repeat of a path already taken.
void ProjectListModel::reset() {
    beginResetModel();
    m_importing.clear();
    for (const QString& path : m_hub->importingPaths()) {
        m_importing.append(path);
    }
    m_errors.assign(m_hub->importErrors().begin(), m_hub->importErrors().end());
    m_nodes.clear();
    QSet<QString> seen;
    for (const Project& project : m_hub->projects()) {
        if (isVisible(project.path()) && !seen.contains(project.path())) {
            seen.insert(project.path());
            m_nodes.push_back(std::make_unique<ProjectNode>(ProjectNode{project}));
        }
    }
    renumber();
    endResetModel();
    // The selection is recorded only after the reset, since indexes from before it no longer hold.
    m_selected = selectedIndex();
}

// from and to are positions among project nodes. When moving down, beginMoveRows wants the row it
// lands before in the old numbering, hence to + 1: from 0 to 2 gives base + 3. A move to its own
// place returns early because beginMoveRows refuses it.
void ProjectListModel::moveNode(int from, int to) {
    if (from == to) {
        return;
    }
    const int base = projectBase();
    beginMoveRows({}, base + from, base + from, {}, base + (to > from ? to + 1 : to));
    // Only the unique_ptr moves, so the node's address, which child indexes hold, stays valid.
    auto node = std::move(m_nodes[from]);
    m_nodes.erase(m_nodes.begin() + from);
    m_nodes.insert(m_nodes.begin() + to, std::move(node));
    renumber();
    endMoveRows();
}

// A different object at the same path has its child rows reconciled by count alone: extra rows
// come off or go on at the end, and every row kept is reported changed.
void ProjectListModel::replaceNodeProject(ProjectNode& node, const Project& project) {
    if (node.project.isSameObject(project)) {
        // A newer value of the same record: its row changes were announced one by one.
        node.project = project;
        return;
    }
    const QModelIndex parentIndex = createIndex(node.row, 0, nullptr);
    const int oldCount = childCount(node.project);
    const int newCount = childCount(project);
    // Rows stay where they are: the common ones change in place, the difference is removed or added.
    if (newCount < oldCount) {
        beginRemoveRows(parentIndex, newCount, oldCount - 1);
        // The project is swapped between begin and end, so rowCount gives the old count before and
        // the new one after.
        node.project = project;
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows(parentIndex, oldCount, newCount - 1);
        node.project = project;
        endInsertRows();
    } else {
        node.project = project;
    }
    Q_EMIT dataChanged(parentIndex, parentIndex);
    // Example: 3 tasks and "Launch" (4 rows) becoming 2 tasks and 2 sites (4 rows) adds and
    // removes nothing, and all 4 rows are reported, row 3 turning from "Launch" into a site.
    const int common = std::min(oldCount, newCount);
    if (common > 0) {
        Q_EMIT dataChanged(createIndex(0, 0, &node), createIndex(common - 1, 0, &node));
    }
}

void ProjectListModel::onStatusChanged(const QString& path, qsizetype row) {
    const int position = nodePosition(path);
    if (position < 0) {
        return;
    }
    ProjectNode* node = m_nodes[position].get();
    // The hub's record is a new value of the same record: the rows stay, one of them reads differently.
    for (const Project& listed : m_hub->projects()) {
        if (listed.isSameObject(node->project)) {
            node->project = listed;
        }
    }
    // The row is checked against the refreshed child count; rows out of range are ignored.
    if (row >= 0 && row < childCount(node->project)) {
        const QModelIndex index = createIndex(static_cast<int>(row), 0, node);
        // The subtitle says the status in words ("Running...", "Exit: 3", "Launched").
        Q_EMIT dataChanged(index, index, {StatusRole, SubtitleRole});
    }
}

void ProjectListModel::syncImports() {
    // Importing rows keep the order in which the folders appeared.
    const QSet<QString>& importing = m_hub->importingPaths();
    // Removal walks backwards so the positions still to visit stay valid after each removeAt.
    for (int i = static_cast<int>(m_importing.size()) - 1; i >= 0; --i) {
        if (!importing.contains(m_importing[i])) {
            beginRemoveRows({}, i, i);
            m_importing.removeAt(i);
            renumber();
            endRemoveRows();
        }
    }
    // New paths are appended; several new at once follow the hub set's iteration order.
    for (const QString& path : importing) {
        if (!m_importing.contains(path)) {
            const int row = static_cast<int>(m_importing.size());
            beginInsertRows({}, row, row);
            m_importing.append(path);
            renumber();
            endInsertRows();
        }
    }

    // Error rows follow the hub's insertion order.
    const ProjectProvider::ImportErrors& errors = m_hub->importErrors();
    const auto wanted = [&errors](const QString& path) {
        return std::any_of(errors.begin(), errors.end(), [&path](const auto& e) { return e.first == path; });
    };
    // Stale errors are removed from the back, as with the importing rows.
    for (int i = static_cast<int>(m_errors.size()) - 1; i >= 0; --i) {
        if (!wanted(m_errors[i].first)) {
            beginRemoveRows({}, errorBase() + i, errorBase() + i);
            m_errors.erase(m_errors.begin() + i);
            renumber();
            endRemoveRows();
        }
    }
    // Each hub error i is then placed at slot i. The search starts at i because earlier slots
    // already match, so a found entry is never above i and any move is upward. An entry not found
    // is inserted; one found is moved if needed and then gets its message refreshed.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const QString& path = errors[i].first;
        const QString& error = errors[i].second;
        const auto found = std::find_if(m_errors.begin() + static_cast<std::ptrdiff_t>(i), m_errors.end(),
                                        [&path](const auto& e) { return e.first == path; });
        const int target = errorBase() + static_cast<int>(i);
        if (found == m_errors.end()) {
            beginInsertRows({}, target, target);
            m_errors.insert(m_errors.begin() + static_cast<std::ptrdiff_t>(i), errors[i]);
            renumber();
            endInsertRows();
            continue;
        }
        const int from = errorBase() + static_cast<int>(found - m_errors.begin());
        if (from != target) {
            beginMoveRows({}, from, from, {}, target);
            auto entry = *found;
            m_errors.erase(found);
            m_errors.insert(m_errors.begin() + static_cast<std::ptrdiff_t>(i), entry);
            renumber();
            endMoveRows();
        }
        if (m_errors[i].second != error) {
            m_errors[i].second = error;
            const QModelIndex row = createIndex(target, 0, nullptr);
            Q_EMIT dataChanged(row, row);
        }
    }
    // Import changes alter visibility: a finished import can reveal its project, and a new error
    // can hide one.
    syncProjects();
}

// Brings the nodes to the hub's visible, de-duplicated projects in hub order through removals,
// inserts and moves, so only rows that changed are announced.
void ProjectListModel::syncProjects() {
    std::vector<Project> wanted;
    QSet<QString> seen;
    for (const Project& project : m_hub->projects()) {
        if (isVisible(project.path()) && !seen.contains(project.path())) {
            seen.insert(project.path());
            wanted.push_back(project);
        }
    }
    const int base = projectBase();
    // Stale nodes go first, from the back; after this every node is wanted, so wantedPosition
    // always finds its path.
    for (int i = visibleProjectCount() - 1; i >= 0; --i) {
        if (!seen.contains(m_nodes[i]->project.path())) {
            beginRemoveRows({}, base + i, base + i);
            m_nodes.erase(m_nodes.begin() + i);
            renumber();
            endRemoveRows();
        }
    }
    const auto wantedPosition = [&wanted](const QString& path) {
        const auto found = std::find_if(wanted.begin(), wanted.end(),
                                        [&path](const Project& project) { return project.path() == path; });
        return static_cast<int>(found - wanted.begin());
    };
    // i advances only when slot i already matches; after an insert or a move the same slot is
    // checked again.
    for (std::size_t i = 0; i < wanted.size();) {
        const int target = static_cast<int>(i);
        if (target < visibleProjectCount() && m_nodes[i]->project.path() == wanted[i].path()) {
            replaceNodeProject(*m_nodes[i], wanted[i]);
            ++i;
            continue;
        }
        const int from = nodePosition(wanted[i].path());
        if (from < 0) {
            beginInsertRows({}, base + target, base + target);
            m_nodes.insert(m_nodes.begin() + target, std::make_unique<ProjectNode>(ProjectNode{wanted[i]}));
            renumber();
            endInsertRows();
        } else if (from == target + 1) {
            // The project here went further down (the one after it is wanted here): one move of it.
            const int down = std::min(wantedPosition(m_nodes[i]->project.path()), visibleProjectCount() - 1);
            moveNode(target, down);
        } else {
            moveNode(from, target);
        }
    }
}

// Only the previously and newly selected rows get a SelectedRole change, and none is sent when the
// selection's row is unchanged.
void ProjectListModel::syncSelection() {
    const QModelIndex now = selectedIndex();
    if (now == m_selected) {
        return;
    }
    const QModelIndex before = m_selected;
    m_selected = now;
    for (const QModelIndex& row : {before, now}) {
        if (row.isValid()) {
            Q_EMIT dataChanged(row, row, {SelectedRole});
        }
    }
}
