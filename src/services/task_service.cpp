#include "services/task_service.h"

#include "platform/managed_process.h"
#include "platform/process_tree.h"
#include "platform/process_utils.h"
#include "services/binary_manager.h"
#include "services/runtime_download_report.h"
#include "utils/errors.h"
#include "utils/task_utils.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A start that has not produced a registered process yet.
struct PendingStart {
    TaskService::ExitCallback onExit;
    bool spawning = false;  // the process is being created; from then on its own exit reports the end
    bool cancelled = false; // stopped or superseded: spawn nothing, or kill what was spawned
};

} // namespace

// Shared with the coroutines and exit handlers, which can outlive the service (dispose is not awaited at
// window close).
struct TaskService::State {
    QHash<QString, ManagedProcess*> processes;
    QSet<QString> explicitlyStoppedKeys;
    QHash<QString, std::shared_ptr<PendingStart>> starting;
    // The normalised project folder of every key started here: a key alone cannot be split back into folder
    // and task name (both may hold ':').
    QHash<QString, QString> keyFolders;
    BinaryManager binaryManager;
    bool disposed = false;

    ~State() {
        // Deleting a process ends its tree and reaps it.
        for (ManagedProcess* process : std::as_const(processes)) {
            delete process;
        }
    }

    // Abandons the start under `key`, reporting it as stopped. A start that is already spawning its process
    // finishes that and kills it; its exit then reports the stop.
    void cancelStart(const QString& key) {
        const std::shared_ptr<PendingStart> pending = starting.take(key);
        if (!pending) {
            return;
        }
        pending->cancelled = true;
        explicitlyStoppedKeys.insert(key);
        if (!pending->spawning) {
            if (auto onExit = std::exchange(pending->onExit, nullptr)) {
                onExit(-1);
            }
        }
    }

    // Ends the process registered under `key`; the state is held by value because the service may be gone
    // before the wait ends.
    static QCoro::Task<> stopProcess(std::shared_ptr<State> state, QString key);
};

QCoro::Task<> TaskService::State::stopProcess(std::shared_ptr<State> state, QString key) {
    ManagedProcess* process = state->processes.value(key);
    if (process == nullptr) {
        co_return;
    }
    state->explicitlyStoppedKeys.insert(key);
    QPointer<ManagedProcess> guard(process);
    co_await process->stopTree();
    // The exit handler removes the entry too; whichever comes first wins. Only this run's entry is removed:
    // a newer run under the same key must stay registered.
    if (state->processes.value(key) == guard.data() && guard) {
        state->processes.remove(key);
    }
}

TaskService::TaskService()
    : m_state(std::make_shared<State>()) {}

TaskService::~TaskService() = default;

QCoro::Task<> TaskService::startTask(Project project, Task task, OutputCallback onOutput, ExitCallback onExit,
                                     DownloadCallback onDownload) {
    std::shared_ptr<State> state = m_state;
    const QString key = TaskUtils::getTaskKey(project, task);
    state->explicitlyStoppedKeys.remove(key);
    state->keyFolders.insert(key, Project::lexicalNormalize(project.path()));
    if (state->disposed) {
        onOutput(QStringLiteral("Error starting task: ") +
                 StateError(QStringLiteral("the task runner is shut down")).displayText() +
                 QLatin1Char('\n'));
        onExit(-1);
        co_return;
    }

    // A start of the same task that is still waiting is superseded by this one (its end is reported as a
    // stop), so that one key never gets two processes.
    state->cancelStart(key);
    auto pending = std::make_shared<PendingStart>();
    pending->onExit = onExit;
    state->starting.insert(key, pending);
    auto finishStart = [&state, &key, &pending] {
        if (state->starting.value(key) == pending) {
            state->starting.remove(key);
        }
    };

    try {
        if (state->processes.contains(key)) {
            // Stopping the earlier run marks the key, so that run's exit reports an explicit stop.
            co_await State::stopProcess(state, key);
            if (pending->cancelled) {
                co_return;
            }
        }
        if (!onDownload) {
            onDownload = RuntimeDownloadReport::listener(
                [onOutput](const QString& line) { onOutput(line + QLatin1Char('\n')); });
        }
        // A start abandoned meanwhile hears no more of the download that others may still wait for.
        BinaryManager::DownloadProgress onProgress = [pending, onDownload](qint64 received, qint64 total) {
            if (!pending->cancelled) {
                onDownload(received, total);
            }
        };
        // A stop while the runtime downloads ends the wait, and the download once nobody else waits for it.
        // Bound first: a lambda inside a co_await expression is destroyed twice by GCC 12.
        std::function<bool()> isCancelled = [pending] { return pending->cancelled; };
        auto gettingBun = state->binaryManager.getBunPath(std::move(onProgress), std::move(isCancelled));
        const QString bun = co_await std::move(gettingBun);
        if (pending->cancelled || state->disposed) {
            finishStart();
            co_return;
        }
        const QProcessEnvironment environment = ProcessUtils::buildEnvironmentWithBinaries({bun});
        // Bun looks the script up by name in package.json; the script's command text is never passed, and no
        // shell sees the name.
        const QStringList arguments = task.type == TaskType::install
                                          ? QStringList{QStringLiteral("install")}
                                          : QStringList{QStringLiteral("run"), task.name};

        pending->spawning = true;
        auto* process = new ManagedProcess();
        QObject::connect(process, &ManagedProcess::output, process,
                         [onOutput](const QString& chunk) { onOutput(chunk); });
        std::weak_ptr<State> weakState = state;
        QObject::connect(process, &ManagedProcess::exited, process,
                         [weakState, key, process, onExit](int code) {
                             onExit(code);
                             if (auto alive = weakState.lock()) {
                                 if (alive->processes.value(key) == process) {
                                     alive->processes.remove(key);
                                 }
                             }
                             process->deleteLater();
                         });
        try {
            co_await process->start(bun, arguments, project.path(), environment);
        } catch (...) {
            delete process;
            throw;
        }
        finishStart();
        if (pending->cancelled || state->disposed) {
            // Stopped or superseded while the process was being created: end it now, without registering it
            // (the key may already belong to a newer run); its exit still reaches onExit.
            process->stopTree();
            co_return;
        }
        state->processes.insert(key, process);
    } catch (...) {
        finishStart();
        if (!pending->cancelled) {
            onOutput(QStringLiteral("Error starting task: ") + currentErrorDisplayText() + QLatin1Char('\n'));
            onExit(-1);
        } else if (pending->spawning) {
            // The cancel left the report to the spawned process, which never came to be.
            onExit(-1);
        }
    }
}

QCoro::Task<> TaskService::stopTask(Project project, Task task) {
    const QString key = TaskUtils::getTaskKey(project, task);
    m_state->cancelStart(key);
    co_await State::stopProcess(m_state, key);
}

QCoro::Task<> TaskService::stopProjectTasks(Project project) {
    std::shared_ptr<State> state = m_state;
    const QString folder = Project::lexicalNormalize(project.path());
    QStringList keys;
    for (auto it = state->keyFolders.cbegin(); it != state->keyFolders.cend(); ++it) {
        if (it.value() == folder &&
            (state->starting.contains(it.key()) || state->processes.contains(it.key()))) {
            keys.append(it.key());
        }
    }
    // Every stop is started (and its kill sent) before the first wait.
    std::vector<QCoro::Task<>> stops;
    for (const QString& key : std::as_const(keys)) {
        state->cancelStart(key);
        stops.push_back(State::stopProcess(state, key));
    }
    for (QCoro::Task<>& stop : stops) {
        co_await std::move(stop);
    }
}

bool TaskService::isTaskRunning(const Project& project, const Task& task) const {
    return m_state->processes.contains(TaskUtils::getTaskKey(project, task));
}

bool TaskService::isTaskStarting(const Project& project, const Task& task) const {
    return m_state->starting.contains(TaskUtils::getTaskKey(project, task));
}

bool TaskService::wasTaskExplicitlyStopped(const Project& project, const Task& task) {
    return m_state->explicitlyStoppedKeys.remove(TaskUtils::getTaskKey(project, task));
}

QCoro::Task<> TaskService::dispose() {
    std::shared_ptr<State> state = m_state;
    state->disposed = true;
    const QStringList startingKeys = state->starting.keys();
    for (const QString& key : startingKeys) {
        state->cancelStart(key);
    }
    // Everything up to the first wait runs inside this call: each tree gets its kill now, because at window
    // close the application may end right after dispose() returns.
    QList<QPointer<ManagedProcess>> running;
    for (ManagedProcess* process : std::as_const(state->processes)) {
        running.append(process);
        process->stopTree();
    }
    QDeadlineTimer deadline(5s);
    for (const QPointer<ManagedProcess>& process : std::as_const(running)) {
        if (process && !process->hasExited()) {
            co_await process->waitForExit(
                std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
        }
    }
    for (const QPointer<ManagedProcess>& process : std::as_const(running)) {
        if (process && !process->hasExited()) {
            ProcessTree::killProcess(process->processId());
        }
    }
    state->processes.clear();
}
