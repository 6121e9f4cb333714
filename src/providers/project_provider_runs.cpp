// Run state that belongs to a folder rather than to one record of it: what a fresh read of package.json
// carries over, and what removing a folder ends.
//
// Runs are filed by key (folder and task or launch target name) in the services; records come and go with
// every read of package.json. A row must show the run of its key whichever record it is.

#include "providers/project_provider.h"
#include "services/launch_job.h"
#include "services/launcher.h"
#include "services/task_service.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"

#include <QSet>

void ProjectProvider::replaceWithReread(qsizetype index, const Project& fresh) {
    // Whatever read is still under way for the folder is older than this record.
    m_readGenerations.insert(fresh.path(), ++m_readCounter);
    replaceProjectAt(index, carryRunState(m_projects[index], fresh));
}

Project ProjectProvider::carryRunState(const Project& previous, Project fresh) {
    const QList<Task> tasks = fresh.tasks();
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        Task carried = tasks[i];
        const std::optional<Task> before = firstNamed(previous.tasks(), carried.name);
        if (before) {
            carried.status = before->status;
            carried.lastExitCode = before->lastExitCode;
            carried.output = before->output;
        } else if (m_taskService->isTaskRunning(fresh, carried) ||
                   m_taskService->isTaskStarting(fresh, carried)) {
            // A run that no row showed (its script was renamed away and back meanwhile).
            carried.status = TaskStatus::running;
            if (const auto buffer = m_taskBuffers.value(TaskUtils::getTaskKey(fresh, carried))) {
                carried.output = buffer->content();
            }
        } else {
            continue;
        }
        fresh = fresh.withTask(i, carried);
        if (before && m_selectedTask && m_selectedTask->isSameObject(*before)) {
            m_selectedTask = carried;
        }
    }

    const QList<Site> sites = fresh.sites();
    for (qsizetype i = 0; i < sites.size(); ++i) {
        Site carried = sites[i];
        const std::optional<Site> before = firstNamed(previous.sites(), carried.name);
        if (before) {
            carried.status = before->status;
            carried.steps = before->steps;
        } else if (isLaunchRunning(Launcher::launchKey(fresh.path(), carried.name))) {
            carried.status = TaskStatus::running;
        } else {
            continue;
        }
        fresh = fresh.withSite(i, carried);
        if (before && m_selectedSite && m_selectedSite->isSameObject(*before)) {
            m_selectedSite = carried;
        }
    }
    return fresh;
}

bool ProjectProvider::closeFormsOf(const QString& path) {
    bool closed = false;
    const auto ofFolder = [&path](const auto& mode) {
        using Mode = std::decay_t<decltype(mode)>;
        if constexpr (std::is_same_v<Mode, PaneMode::ConfiguringProject> ||
                      std::is_same_v<Mode, PaneMode::AddingLaunchTarget>) {
            return mode.project.path() == path;
        }
        return false;
    };
    if (std::visit(ofFolder, m_rightPaneMode)) {
        m_rightPaneMode = PaneMode::None{};
        closed = true;
    }
    return closed;
}

bool ProjectProvider::endLaunchesOf(const QString& path, const QList<Project>& records) {
    QSet<QString> keys;
    for (const Project& record : records) {
        for (const Site& site : record.sites()) {
            keys.insert(Launcher::launchKey(path, site.name));
        }
    }
    for (auto it = m_launches.cbegin(); it != m_launches.cend(); ++it) {
        if (it->job && it->job->projectPath() == path) {
            keys.insert(it.key());
        }
    }
    bool changed = false;
    for (const QString& key : std::as_const(keys)) {
        if (const QPointer<LaunchJob> job = m_launches.value(key).job; job && job->isStarted()) {
            job->cancel();
        } else {
            // Starts still reading their API key go no further.
            dropUnstartedLaunch(key);
        }
        changed = endTeamQuestionsOf(key) || changed;
    }
    // Nor does a launch that waits for the settings form to close.
    if (m_pendingLaunchProject && m_pendingLaunchProject->path() == path) {
        m_pendingLaunchProject.reset();
        m_pendingLaunchSite.reset();
    }
    return changed;
}
