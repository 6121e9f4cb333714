#pragma once

#include "models/project.h"
#include "providers/right_pane_mode.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class LaunchHistoryBinding;
class LaunchHistoryView;
class LaunchStatusWidget;
class OutputFeed;
class PaneHeader;
class ProjectProvider;
class QLabel;
class QShortcut;
class QStackedWidget;
class TerminalOutput;

// The right-hand pane: the open form, else the selected launch target's launch steps, else the selected
// task's output, else a placeholder. One page of a stack each; the pane follows the hub and touches a page
// only where what it shows changed, so a task's output never rebuilds anything here.
class RightPane : public QWidget {
    Q_OBJECT
public:
    enum class Page { form, site, task, placeholder };

    explicit RightPane(ProjectProvider* hub, QWidget* parent = nullptr);

    [[nodiscard]] Page page() const;
    // The form on the form page, if one is open.
    [[nodiscard]] QWidget* form() const { return m_form; }
    // Puts focus on the open form's first field once it is laid out (a form opened from the keyboard is
    // typed into at once).
    void focusForm();
    // The key of the task whose output the task page shows (project path, ":" and task name).
    [[nodiscard]] const QString& shownTaskKey() const { return m_taskKey; }

Q_SIGNALS:
    // What held focus in this pane went away with what the pane showed (a form closed, a question answered):
    // focus belongs back in the list.
    void focusDropped();

private:
    // Escape on an open form is its Cancel.
    void cancelForm();
    void sync();
    void syncForm();
    void syncSite();
    void syncTask();
    // The project whose task list holds the hub's selected task; a project reloaded meanwhile is no longer
    // listed, but its running task still reports to the record it started with.
    [[nodiscard]] std::optional<Project> projectOfSelectedTask();
    void applyTheme();

    ProjectProvider* m_hub;
    QStackedWidget* m_stack;
    QWidget* m_formPage;
    QWidget* m_sitePage;
    QWidget* m_taskPage;
    QWidget* m_placeholderPage;
    PaneHeader* m_siteHeader;
    PaneHeader* m_taskHeader;
    LaunchStatusWidget* m_launchStatus;
    LaunchHistoryView* m_history;
    LaunchHistoryBinding* m_historyBinding;
    TerminalOutput* m_terminal;
    // The selected task's buffer in the hub, as the terminal reads it.
    OutputFeed* m_output;
    QLabel* m_placeholderIcon;
    QLabel* m_placeholderText;
    QPointer<QWidget> m_form;
    QShortcut* m_escape = nullptr;
    // The mode the open form was made for: another mode is another form with fresh fields, the same mode
    // keeps the form and what the user typed.
    RightPaneMode m_formMode;
    std::optional<Project> m_taskProject;
    QString m_taskKey;
};
