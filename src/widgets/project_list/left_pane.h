#pragma once

#include "models/project.h"
#include "widgets/project_list/remove_project_dialog.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class HintBubble;
class IconButton;
class ProjectListModel;
class ProjectListView;
class ProjectProvider;
class QAbstractButton;
class SettingsRow;
class QLabel;
#include <QMenu>

// The project list pane: the "Projects" header with Create and Import, the hint bubble over an empty list,
// the list of importing folders, load errors and projects with their tasks and launch targets, and the
// Settings row. It keeps no state of its own: it shows the hub and sends every action to it. Import and
// opening a folder need the screen, so they are signals.
class LeftPane : public QWidget {
    Q_OBJECT
public:
    explicit LeftPane(ProjectProvider* hub, QWidget* parent = nullptr);

    [[nodiscard]] ProjectListModel* model() const { return m_model; }
    [[nodiscard]] ProjectListView* view() const { return m_view; }
    // The project menu while it is open.
    [[nodiscard]] QMenu* openMenu() const { return m_menu; }
    // The removal question while it is open.
    [[nodiscard]] RemoveProjectDialog* openRemoveDialog() const { return m_removeDialog; }
    [[nodiscard]] QAbstractButton* settingsRow() const;

    // Focus goes back to where the open form was opened from: the Settings row, else the list at its
    // current row.
    void takeBackFocus();

Q_SIGNALS:
    void importRequested();
    void openFolderRequested(const Project& project);

private:
    void syncFromHub();
    void syncSelection();
    void onUserSelection();
    void applyTheme();
    void toggleRow(const QModelIndex& index);
    void showProjectMenu(const QModelIndex& projectIndex, const QPoint& globalPosition);
    void confirmRemoval(const QString& path);
    [[nodiscard]] std::optional<Project> listedProject(const QString& path) const;
    void animateImportingRows();
    // Makes the project at `path` the list's current row, in view and focused, once it is listed.
    void revealWhenListed();
    // Makes the row of the folder whose import is being retried the current one.
    void followRetried();
    void makeCurrent(const QModelIndex& index);
    void focusList();

    ProjectProvider* m_hub;
    ProjectListModel* m_model;
    QLabel* m_title;
    IconButton* m_createButton;
    IconButton* m_importButton;
    QWidget* m_topDivider;
    HintBubble* m_hint;
    ProjectListView* m_view;
    QWidget* m_bottomDivider;
    SettingsRow* m_settingsRow;
    QPointer<QMenu> m_menu;
    QPointer<RemoveProjectDialog> m_removeDialog;
    QTimer m_spinnerFrames;
    bool m_syncingSelection = false;
    bool m_formOpen = false;
    // What had focus when the open form was asked for.
    QPointer<QWidget> m_formOpener;
    // A project just added (imported or created) to bring into view when its row appears.
    QString m_revealPath;
    QString m_retriedPath;
};
