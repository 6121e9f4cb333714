#pragma once

#include "models/project.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class LaunchHistoryView;
class ProjectProvider;

// Feeds the launch history view of the selected launch target from the hub: the target's entries, and what
// changed in its launch directory since its last successful launch. That is worked out on worker threads
// whenever it may have changed: when the target is selected, when a build of its project ends (the build task
// run by the user, or a launch's build step) and after each of its launches. Until it is known, the view
// says so: it never shows another target's comparison or one that the folder has outgrown. Passes confirmed
// roll backs to the hub.
class LaunchHistoryBinding : public QObject {
    Q_OBJECT
public:
    LaunchHistoryBinding(ProjectProvider* hub, LaunchHistoryView* view, QObject* parent = nullptr);

    // The selected launch target and the project it belongs to (none when no listed project holds it).
    void showSite(const std::optional<Project>& project, const Site& site);

private:
    void reload();
    // A build of the shown project ended: its launch directory may have changed.
    void buildEnded(const QString& projectPath);
    static QCoro::Task<> load(QPointer<LaunchHistoryBinding> self, quint64 generation, Project project,
                              QString target);

    ProjectProvider* m_hub;
    LaunchHistoryView* m_view;
    std::optional<Project> m_project;
    std::optional<Site> m_site;
    QString m_target;
    quint64 m_generation = 0;
};
