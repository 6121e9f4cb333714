#pragma once

#include <QPersistentModelIndex>
#include <QPoint>
#include <QTreeView>

class ProjectListDelegate;
class ProjectListModel;

// Shows the project list: every project open under its row, rows painted by ProjectListDelegate, the whole
// block of a project as its drag handle. A drop is handed to the model's drop handling, which reorders
// through the hub; the view only shows where the block will land.
class ProjectListView : public QTreeView {
    Q_OBJECT
public:
    explicit ProjectListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    [[nodiscard]] ProjectListDelegate* delegate() const { return m_delegate; }
    [[nodiscard]] ProjectListModel* listModel() const;
    // The block of rows of the project at `projectIndex`, in viewport coordinates.
    [[nodiscard]] QRect blockRect(const QModelIndex& projectIndex) const;

    // The project row of `index` (itself, or the project a task, launch target or "Launch" row is under).
    [[nodiscard]] QModelIndex projectRow(const QModelIndex& index) const;
    // Opens the menu of the project of `index` at its actions button, as a click on the button does.
    void openProjectMenu(const QModelIndex& index);

Q_SIGNALS:
    // A right click anywhere in a project's block.
    void projectMenuRequested(const QModelIndex& projectIndex, const QPoint& globalPosition);

protected:
    [[nodiscard]] QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                 const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setHover(const QModelIndex& index, const std::optional<QPoint>& position);
    void startProjectDrag(const QModelIndex& index);
    // The insertion position among the visible projects for a drop at `position`, and where to draw it.
    [[nodiscard]] int dropPositionAt(const QPoint& position, int* lineY) const;

    ProjectListDelegate* m_delegate;
    QPersistentModelIndex m_hover;
    QPersistentModelIndex m_pressed;
    QPoint m_pressPosition;
    QString m_draggedPath;
    std::optional<int> m_dropLineY;
};
