#pragma once

#include "models/project.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class LaunchHistoryView;
class ProjectProvider;

// Feeds the launch history view of the selected launch target from the hub: the target's entries, and what
// changed in its launch directory since its last successful launch (worked out on worker threads when the
// target is selected and after each of its launches; kept as it is while a launch runs, so it stays beside
// the steps). Passes confirmed roll backs to the hub.
class LaunchHistoryBinding : public QObject {
    Q_OBJECT
public:
    LaunchHistoryBinding(ProjectProvider* hub, LaunchHistoryView* view, QObject* parent = nullptr);

    // The selected launch target and the project it belongs to (none when no listed project holds it).
    void showSite(const std::optional<Project>& project, const Site& site);

private:
    void reload();
    static QCoro::Task<> load(QPointer<LaunchHistoryBinding> self, quint64 generation, Project project,
                              QString target, bool compare);

    ProjectProvider* m_hub;
    LaunchHistoryView* m_view;
    std::optional<Project> m_project;
    std::optional<Site> m_site;
    QString m_target;
    bool m_running = false;
    quint64 m_generation = 0;
};
