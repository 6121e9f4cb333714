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

    TaskService();
    ~TaskService();
    TaskService(const TaskService&) = delete;
    TaskService& operator=(const TaskService&) = delete;

    // Finishes once the process has started (or failed to: then onOutput gets "Error starting task: ..." and
    // onExit -1). After a start, onOutput is called for each decoded chunk and onExit exactly once.
    QCoro::Task<> startTask(Project project, Task task, OutputCallback onOutput, ExitCallback onExit);
    // Ends the task's whole process tree; nothing for a task without a running process.
    QCoro::Task<> stopTask(Project project, Task task);
    [[nodiscard]] bool isTaskRunning(const Project& project, const Task& task) const;
    // Whether the task's last run was stopped on request; asking clears the mark.
    bool wasTaskExplicitlyStopped(const Project& project, const Task& task);
    // Ends every running process of this instance, waiting at most 5 seconds.
    QCoro::Task<> dispose();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
