#pragma once

#include "models/project.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class BinaryManager;
class ManagedProcess;

// Runs project tasks as child processes through the managed Bun, streams their decoded output, reports the
// exit code, and stops a task together with every process it started.
class TaskService {
public:
    using OutputCallback = std::function<void(const QString&)>;
    using ExitCallback = std::function<void(int)>;
    // The runtime's download that a start waits for: bytes received of the total (-1 while unknown).
    using DownloadCallback = std::function<void(qint64 received, qint64 total)>;

    TaskService();
    ~TaskService();
    TaskService(const TaskService&) = delete;
    TaskService& operator=(const TaskService&) = delete;

    // Finishes once the process has started (or failed to: then onOutput gets "Error starting task: ..." and
    // onExit -1). After a start, onOutput is called for each decoded chunk and onExit exactly once.
    // A start still waiting for the runtime when the same task is stopped or started again is abandoned
    // before any process exists: its onExit(-1) comes at once, reported as an explicit stop.
    // A start that has to wait for the runtime's first download writes its progress into onOutput as a few
    // "Downloading Bun …" lines, or, when onDownload is given, tells onDownload instead.
    QCoro::Task<> startTask(Project project, Task task, OutputCallback onOutput, ExitCallback onExit,
                            DownloadCallback onDownload = {});
    // Ends the task's whole process tree (or abandons its start); nothing for a task that is neither running
    // nor starting.
    QCoro::Task<> stopTask(Project project, Task task);
    // Ends every run of the project's tasks, those still starting included, whatever task records the caller
    // holds (a run whose script was renamed in package.json meanwhile goes too). The kills are sent before
    // this returns its task.
    QCoro::Task<> stopProjectTasks(Project project);
    // Whether a process is registered under the task's key.
    [[nodiscard]] bool isTaskRunning(const Project& project, const Task& task) const;
    // Whether a start of the task is under way (finding or downloading the runtime, spawning the process).
    [[nodiscard]] bool isTaskStarting(const Project& project, const Task& task) const;
    // Whether the task's last run was stopped on request; asking clears the mark.
    bool wasTaskExplicitlyStopped(const Project& project, const Task& task);
    // Ends every running process of this instance, waiting at most 5 seconds. The kill signals are sent
    // before this returns its task, so a caller that does not wait still ends every tree.
    QCoro::Task<> dispose();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
