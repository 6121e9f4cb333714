#pragma once

#include <QAccessibleActionInterface>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

class ProjectListView;

// What a screen reader finds in the project list: the list, and one item per row in the order the eye reads
// them (a project, then its tasks and launch targets). Each item is named by its first line, described by
// its second (a status, a path, an error) and offers the row's painted buttons as named actions, which press
// them as a click or a key does.
class ProjectListAccessible : public QAccessibleWidget {
public:
    explicit ProjectListAccessible(ProjectListView* view);
    ~ProjectListAccessible() override;
    ProjectListAccessible(const ProjectListAccessible&) = delete;
    ProjectListAccessible& operator=(const ProjectListAccessible&) = delete;

    // Makes Qt build this interface for every ProjectListView; once per process.
    static void install();

    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override;
    [[nodiscard]] QAccessibleInterface* focusChild() const override;

    // The item of the row at `index`, made once and kept while the row lives.
    [[nodiscard]] QAccessibleInterface* itemFor(const QModelIndex& index) const;

private:
    [[nodiscard]] ProjectListView* view() const;
    [[nodiscard]] QList<QModelIndex> rows() const;
    // Drops the items of rows that are gone.
    void sweep();
    void announceChange(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    mutable QHash<QPersistentModelIndex, QAccessible::Id> m_items;
    QList<QMetaObject::Connection> m_connections;
};

// One row of the project list.
class ProjectRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ProjectRowAccessible(ProjectListView* view, const QModelIndex& index);

    [[nodiscard]] bool isValid() const override;
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override;
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* parent() const override;
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    [[nodiscard]] QRect rect() const override;
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    [[nodiscard]] QStringList actionNames() const override;
    [[nodiscard]] QString localizedActionName(const QString& name) const override { return name; }
    [[nodiscard]] QString localizedActionDescription(const QString& name) const override;
    void doAction(const QString& name) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString& name) const override;

    [[nodiscard]] const QPersistentModelIndex& index() const { return m_index; }

private:
    QPointer<ProjectListView> m_view;
    QPersistentModelIndex m_index;
};
