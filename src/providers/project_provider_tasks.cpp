// The hub's task state: starting and stopping tasks, their output buffers, status and exit codes.

#include "providers/project_provider.h"
#include "services/task_service.h"
#include "utils/async_utils.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

constexpr int taskBufferLines = 10000;
// Output is handed to the views at most once per frame and task: a task printing hundreds of thousands of
// lines must not rebuild its text and repaint for each chunk.
constexpr int outputFrameMs = 16;

Task taskNamed(const QString& name) {
    return Task{name, {}};
}

} // namespace

// Output that reached a task's buffer but was not announced yet.
struct ProjectProvider::TaskOutputFlush {
    QTimer timer;
    QElapsedTimer sinceLastFlush;
    bool dirty = false;
    bool posted = false; // an announcement waits in the event queue
};

QCoro::Task<> ProjectProvider::toggleTask(Project project, Task task) {
    QPointer<ProjectProvider> self(this);
    if (m_disposed) {
        co_return;
    }
    if (task.type == TaskType::create) {
        // The creation pseudo-task is driven by project creation; its button only retries a failed creation.
        if (task.status == TaskStatus::failed) {
            co_await retryCreateProject(project);
        }
        co_return;
    }
    // A task still starting (its runtime may be downloading) counts as running: the press stops it, so a
    // second press never starts a second process under the same key.
    if (m_taskService->isTaskRunning(project, task) || m_taskService->isTaskStarting(project, task)) {
        co_await m_taskService->stopTask(project, task);
        co_return;
    }

    // The run starts on the listed record of the folder, whichever record the press came from; a folder that
    // left the list (or is leaving it) starts nothing.
    const std::optional<Project> listed = listedRecord(project.path());
    const std::optional<Task> current = listed ? firstNamed(listed->tasks(), task.name) : std::nullopt;
    if (!current || m_removingPaths.contains(project.path())) {
        co_return;
    }
    project = *listed;
    clearBuffer(project, *current);
    const Task running = current->copyWith(TaskStatus::running, std::nullopt, QString());
    updateTask(project, *current, running);
    setRightPane(PaneMode::None{});
    m_selectedTask = running;
    notify();

    const QString name = running.name;
    const QString key = TaskUtils::getTaskKey(project, running);
    auto onOutput = [self, key](const QString& chunk) {
        if (self) {
            self->onTaskOutput(key, chunk);
        }
    };
    auto onExit = [self, project, name](int exitCode) {
        if (self) {
            self->onTaskExit(project, name, exitCode);
        }
    };
    AsyncUtils::startUnawaited(m_taskService->startTask(project, running, onOutput, onExit),
                               QStringLiteral("Starting ") + running.name);
}

void ProjectProvider::selectTask(const Task& task) {
    setRightPane(PaneMode::None{});
    m_selectedTask = task;
    notify();
}

void ProjectProvider::updateTask(const Project& project, const Task& oldTask, const Task& newTask) {
    if (m_selectedTask && m_selectedTask->isSameObject(oldTask)) {
        m_selectedTask = newTask;
    }
    // An older record of the folder, or one that left the list, is nobody's row any more.
    if (!isListed(project)) {
        return;
    }
    const qsizetype index = indexOfPath(project.path());
    const QList<Task>& tasks = m_projects[index].tasks();
    for (qsizetype i = 0; i < tasks.size(); ++i) {
        if (tasks[i].isSameObject(oldTask)) {
            const bool rowChanged = tasks[i].status != newTask.status ||
                                    tasks[i].lastExitCode != newTask.lastExitCode ||
                                    tasks[i].name != newTask.name;
            putChangedRecord(index, m_projects[index].withTask(i, newTask));
            // Output alone repaints nothing in the list.
            if (rowChanged) {
                Q_EMIT taskChanged(project.path(), i);
            }
            return;
        }
    }
}

CircularBuffer& ProjectProvider::getOrCreateBuffer(const Project& project, const Task& task) {
    std::shared_ptr<CircularBuffer>& buffer = m_taskBuffers[TaskUtils::getTaskKey(project, task)];
    if (!buffer) {
        buffer = std::make_shared<CircularBuffer>(taskBufferLines);
    }
    return *buffer;
}

void ProjectProvider::clearBuffer(const Project& project, const Task& task) {
    const QString key = TaskUtils::getTaskKey(project, task);
    // Output of the previous run that was not announced yet is gone with the buffer.
    if (auto flush = m_taskOutputFlushes.value(key)) {
        flush->dirty = false;
        flush->timer.stop();
    }
    if (auto buffer = m_taskBuffers.value(key)) {
        buffer->clear();
        Q_EMIT taskOutputAppended(key);
    }
}

QString ProjectProvider::taskOutput(const QString& taskKey) const {
    const auto buffer = m_taskBuffers.value(taskKey);
    return buffer ? buffer->content() : QString();
}

void ProjectProvider::clearProjectBuffers(const Project& project) {
    const QString prefix = TaskUtils::getTaskKey(project, taskNamed(QString()));
    for (auto it = m_taskOutputFlushes.begin(); it != m_taskOutputFlushes.end();) {
        it = it.key().startsWith(prefix) ? m_taskOutputFlushes.erase(it) : std::next(it);
    }
    QStringList dropped;
    for (auto it = m_taskBuffers.begin(); it != m_taskBuffers.end();) {
        if (it.key().startsWith(prefix)) {
            dropped.append(it.key());
            it = m_taskBuffers.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& key : std::as_const(dropped)) {
        Q_EMIT taskOutputAppended(key);
    }
}

void ProjectProvider::onTaskOutput(const QString& key, const QString& chunk) {
    if (m_disposed) {
        return;
    }
    // Appending costs only the chunk's own lines. The key comes ready-made: normalising the path for every
    // chunk would be work per chunk for nothing.
    std::shared_ptr<CircularBuffer>& buffer = m_taskBuffers[key];
    if (!buffer) {
        buffer = std::make_shared<CircularBuffer>(taskBufferLines);
    }
    buffer->append(chunk);
    queueTaskOutput(key);
}

void ProjectProvider::queueTaskOutput(const QString& key) {
    std::shared_ptr<TaskOutputFlush>& flush = m_taskOutputFlushes[key];
    if (!flush) {
        flush = std::make_shared<TaskOutputFlush>();
        flush->timer.setSingleShot(true);
        connect(&flush->timer, &QTimer::timeout, this, [this, key] { flushTaskOutput(key); });
    }
    flush->dirty = true;
    const qint64 since = flush->sinceLastFlush.isValid() ? flush->sinceLastFlush.elapsed() : outputFrameMs;
    if (since >= outputFrameMs) {
        // A frame has passed: announce the output at the next turn of the event loop. Under a steady flood
        // the pipe is always readable and the event loop may put timers off, so the output path itself keeps
        // the views moving; the views' work then runs in a slice of its own, not in the one that read the
        // pipe.
        if (!flush->posted) {
            flush->posted = true;
            QMetaObject::invokeMethod(
                this,
                [this, key, posted = std::weak_ptr<TaskOutputFlush>(flush)] {
                    if (const std::shared_ptr<TaskOutputFlush> waiting = posted.lock()) {
                        waiting->posted = false;
                        flushTaskOutput(key);
                    }
                },
                Qt::QueuedConnection);
        }
    } else if (!flush->timer.isActive()) {
        // Output within the frame waits for its end, gathering whatever else arrives meanwhile.
        flush->timer.start(static_cast<int>(outputFrameMs - since));
    }
}

void ProjectProvider::flushTaskOutput(const QString& key) {
    const std::shared_ptr<TaskOutputFlush> flush = m_taskOutputFlushes.value(key);
    if (!flush || !flush->dirty || m_disposed) {
        return;
    }
    flush->dirty = false;
    flush->timer.stop();
    flush->sinceLastFlush.start();
    Q_EMIT taskOutputAppended(key);
}

// A run ended: its output is announced, and kept in the task record for readers that come after the run.
// While a task runs its record is not touched by output: a view follows the buffer, and copying up to
// 10000 lines into the record at every frame would be work for no reader.
void ProjectProvider::settleTaskOutput(const Project& project, const QString& taskName) {
    const QString key = TaskUtils::getTaskKey(project, taskNamed(taskName));
    flushTaskOutput(key);
    const Project record = currentRecordOf(project);
    if (const std::optional<Task> current = firstNamed(record.tasks(), taskName)) {
        updateTask(record, *current, current->copyWith(std::nullopt, std::nullopt, taskOutput(key)));
    }
}

void ProjectProvider::onTaskExit(const Project& project, const QString& taskName, int exitCode) {
    if (m_disposed) {
        return;
    }
    const Task named = taskNamed(taskName);
    // The output that came before the exit is shown before the status changes.
    settleTaskOutput(project, taskName);
    const bool stopped = m_taskService->wasTaskExplicitlyStopped(project, named);
    const Project record = currentRecordOf(project);
    const std::optional<Task> current = firstNamed(record.tasks(), taskName);
    if (!current) {
        return;
    }
    const Task ended =
        stopped ? current->copyWith(TaskStatus::idle)
                : current->copyWith(exitCode == 0 ? TaskStatus::success : TaskStatus::failed, exitCode);
    updateTask(record, *current, ended);
    notify();
}

void ProjectProvider::disposeTasks() {
    // Not awaited: the kills are sent inside this call, the waiting goes on without the hub.
    AsyncUtils::startUnawaited(m_taskService->dispose(), QStringLiteral("Stopping the tasks"));
}

void ProjectProvider::clearTaskBuffers() {
    m_taskBuffers.clear();
    m_taskOutputFlushes.clear();
}
