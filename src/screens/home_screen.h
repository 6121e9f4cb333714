#pragma once

#include "models/project.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class HostKeyDialog;
class LeftPane;
class PaneDivider;
class ProjectProvider;
class QStackedWidget;
class RightPane;

// The application's one screen: "Loading projects..." while the stored list loads, then the project list
// pane, a divider that sets its width, and the right pane. It also runs the two actions that need a screen:
// importing a folder and opening a project's folder in the file explorer.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(ProjectProvider* hub, QWidget* parent = nullptr);

    [[nodiscard]] LeftPane* leftPane() const { return m_leftPane; }
    [[nodiscard]] RightPane* rightPane() const { return m_rightPane; }
    [[nodiscard]] QWidget* divider() const;
    // The left pane's width as shown: the hub's width, clamped to what the screen's width leaves.
    [[nodiscard]] int shownLeftPaneWidth() const;

    // Asks for a folder and adds it as a project; a cancelled picker is silent, other failures show in the
    // message bar.
    void handleImportProject();
    // Opens the project's folder in the file explorer; a failure shows in the message bar for 3 seconds.
    void openInExplorer(const Project& project);

private:
    QCoro::Task<> importProject();
    void sync();
    // Opens the hub's host key question as a dialog, and closes one whose question went.
    void syncHostKeyQuestion();
    void layoutPanes();

    ProjectProvider* m_hub;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_content;
    LeftPane* m_leftPane;
    PaneDivider* m_divider;
    RightPane* m_rightPane;
    double m_laidOutWidth = -1;
    QPointer<HostKeyDialog> m_hostKeyDialog;
};
