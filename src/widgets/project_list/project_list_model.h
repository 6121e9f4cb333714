#pragma once

#include "models/project.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ProjectProvider;

// The rows of the project list, kept in step with the hub:
//   top level: one row per folder being imported, one per import error, then one per visible project;
//   under a project: one row per task, then one per launch target, or a single "Launch" row when it has none.
// A project is visible when its folder is neither being imported (or created) nor failed to load. Whatever
// changes the list's shape (a project inserted, removed, moved or replaced, an import started or failed)
// goes through one path: the rows are brought in line with the hub's list, each difference as its own
// insertion, removal, move or change. A task's or launch target's status change touches its one row and
// names the roles it changed; output touches none. The hub's changed() is read only for what has no precise
// signal: which row is selected.
class ProjectListModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class RowKind { importing, importError, project, task, site, addLaunch };
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind as int
        SubtitleRole,                // the second line; invalid when the row shows none
        PathRole,                    // the folder of an importing, error or project row
        StatusRole,                  // TaskStatus as int, for task and site rows
        SelectedRole,                // the row is the hub's selected task or site (the same record)
    };
    static constexpr auto mimeType = "application/x-master-vorn-project";

    explicit ProjectListModel(ProjectProvider* hub, QObject* parent = nullptr);
    ~ProjectListModel() override;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Dragging moves a whole project (whichever of its rows was grabbed); a drop anywhere is turned into a
    // position among the visible projects.
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    [[nodiscard]] Qt::DropActions supportedDragActions() const override;
    [[nodiscard]] Qt::DropActions supportedDropActions() const override;
    [[nodiscard]] bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                       const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // Moves the visible project at `from` so that it lands before the visible project now at `to` (or last
    // when `to` is the number of visible projects), through the hub's reorder with positions in its full
    // list.
    void moveVisibleProject(int from, int to);
    // Where a drop at (row, parent) puts a project: an insertion position among the visible projects.
    [[nodiscard]] int dropPosition(int row, const QModelIndex& parent) const;

    [[nodiscard]] static RowKind kind(const QModelIndex& index);
    // The project a row belongs to (a project row or one of its rows), if any.
    [[nodiscard]] std::optional<Project> projectAt(const QModelIndex& index) const;
    [[nodiscard]] std::optional<Task> taskAt(const QModelIndex& index) const;
    [[nodiscard]] std::optional<Site> siteAt(const QModelIndex& index) const;
    [[nodiscard]] QModelIndex projectIndex(const QString& path) const;
    // The row of the hub's selected task or site; invalid when it is not listed.
    [[nodiscard]] QModelIndex selectedIndex() const;
    [[nodiscard]] int visibleProjectCount() const { return static_cast<int>(m_nodes.size()); }
    [[nodiscard]] bool hasImportingRows() const { return !m_importing.isEmpty(); }
    [[nodiscard]] int importingRowCount() const { return static_cast<int>(m_importing.size()); }

    // The last component of a folder path: after the last backslash, then after the last slash.
    [[nodiscard]] static QString folderName(const QString& path);

private:
    struct ProjectNode {
        Project project;
        int row = 0; // its top-level row, kept current
    };

    [[nodiscard]] int errorBase() const { return static_cast<int>(m_importing.size()); }
    [[nodiscard]] int projectBase() const { return errorBase() + static_cast<int>(m_errors.size()); }
    [[nodiscard]] static int childCount(const Project& project);
    [[nodiscard]] ProjectNode* nodeOf(const QModelIndex& index) const;
    [[nodiscard]] int nodePosition(const QString& path) const;
    [[nodiscard]] bool isVisible(const QString& path) const;
    void renumber();

    void reset();
    // The status of the row `row` under the project at `path` changed.
    void onStatusChanged(const QString& path, qsizetype row);
    // Brings the importing and error rows, then the visible projects, in line with the hub.
    void syncImports();
    void syncProjects();
    // Moves the visible project at `from` to `to`, both positions among the visible projects.
    void moveNode(int from, int to);
    // Puts `project` (same folder, maybe another record) into the node, adjusting its rows.
    void replaceNodeProject(ProjectNode& node, const Project& project);
    void syncSelection();

    ProjectProvider* m_hub;
    QStringList m_importing;
    std::vector<std::pair<QString, QString>> m_errors;
    std::vector<std::unique_ptr<ProjectNode>> m_nodes;
    QPersistentModelIndex m_selected;
};
