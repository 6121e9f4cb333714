// The hub's project creation: the temporary project with its "create" task, its output, the outcome, retry.

#include "providers/project_provider.h"
#include "services/project_service.h"
#include "utils/circular_buffer.h"
#include "utils/errors.h"
#include "utils/task_utils.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The name the temporary project gives its only task; failCreation finds that task again by this
// name.
const QString createTaskName = QStringLiteral("create");

// Picks the task by type, not by name, and returns the first match; retryCreateProject throws when
// there is none.
std::optional<Task> firstCreateTask(const Project& project) {
    for (const Task& task : project.tasks()) {
        if (task.type == TaskType::create) {
            return task;
        }
    }
    return std::nullopt;
}

} // namespace

// The callback holds a guarded pointer to the hub, so output that arrives after the hub is
// destroyed is dropped. It also holds copies of the temporary project and its task, so every chunk
// is filed under the same task key.
std::function<void(const QString&)> ProjectProvider::creationOutputCallback(const Project& temporary,
                                                                            const Task& task) {
    QPointer<ProjectProvider> self(this);
    return [self, temporary, task](const QString& text) {
        if (self) {
            self->onCreationOutput(temporary, task, text);
        }
    };
}

void ProjectProvider::onCreationOutput(const Project& temporary, const Task& task, const QString& text) {
    // As for any task: the buffer takes the text and the views hear of it at most once per frame.
    getOrCreateBuffer(temporary, task).append(text);
    queueTaskOutput(TaskUtils::getTaskKey(temporary, task));
}

// Expects `index` to be a listed row, and does nothing when that row has no task named "create".
// The error text is appended to the buffer and flushed at once, so the views read it before the
// row turns failed. The row then becomes a project holding only the failed task, with exit code 1
// and the buffer's text as its output.
void ProjectProvider::failCreation(qsizetype index, const QString& message) {
    const Project project = m_projects[index];
    const std::optional<Task> current = firstNamed(project.tasks(), createTaskName);
    if (!current) {
        return;
    }
    CircularBuffer& buffer = getOrCreateBuffer(project, *current);
    buffer.append(QStringLiteral("\n\nError: ") + message + QStringLiteral("\n"));
    const QString key = TaskUtils::getTaskKey(project, *current);
    queueTaskOutput(key);
    flushTaskOutput(key);
    const Task failed = current->copyWith(TaskStatus::failed, 1, buffer.content());
    replaceProjectAt(index, Project(project.name(), project.path(), {failed}));
    // The old project object still holds the task the selection may point at; this moves the selection along.
    updateTask(project, *current, failed);
}

// The folder is ignored when it is already listed or importing, so a second press cannot start a
// second creation. Its path stays among the importing paths until the creation ends, whichever way
// it ends.
QCoro::Task<> ProjectProvider::createAndAddProject(QString parentDirectory, QString name, ProjectType type) {
    QPointer<ProjectProvider> self(this);
    const QString path = Project::normalizePath(QDir(parentDirectory).filePath(name));
    if (m_importingPaths.contains(path) || indexOfPath(path) >= 0) {
        co_return;
    }
    addImportingPath(path);
    // The template is forgotten only on success, so a failed creation can be retried with it.
    m_creationTypes.insert(path, type);

    // An exception is held here so that the importing path is still taken away after the try
    // block, before the exception goes on to the caller.
    std::exception_ptr raised;
    try {
        const Task task{createTaskName,
                        QStringLiteral("Creating ") + projectTypeTitle(type) + QStringLiteral(" project..."),
                        TaskType::create, TaskStatus::running};
        const Project temporary(name, path, {task});
        insertProjectAt(0, temporary);
        m_selectedTask = task;
        m_selectedSite.reset();
        closeForm<PaneMode::CreatingProject>();
        notify();
        // The buffer is cleared so that output left under the same task key is not shown with the
        // new run.
        clearBuffer(temporary, task);

        const Result<Project> result = co_await m_projectService->createProject(
            parentDirectory, name, type, creationOutputCallback(temporary, task));
        if (!self) {
            co_return;
        }
        // What the creation printed is announced before its end, as a task's output is before its exit.
        flushTaskOutput(TaskUtils::getTaskKey(temporary, task));
        // The row is looked up again because the list may have changed during the await. When the
        // folder was removed meanwhile, the index is -1 and only the importing path is dropped,
        // below.
        const qsizetype index = indexOfPath(path);
        if (index >= 0 && result.error()) {
            failCreation(index, *result.error());
            removeImportingPath(path);
            notify();
        } else if (index >= 0) {
            m_creationTypes.remove(path);
            replaceProjectAt(index, result.value());
            m_selectedTask.reset();
            removeImportingPath(path);
            notify();
            startWatchingPackageJson(result.value());
            co_await saveProjects();
            if (!self) {
                co_return;
            }
        }
    } catch (...) {
        raised = std::current_exception();
    }
    // Both branches above already removed the path, so this notifies only when the folder left the
    // list or an exception was caught.
    if (self && removeImportingPath(path)) {
        notify();
    }
    if (raised) {
        std::rethrow_exception(raised);
    }
}

// A project with no create task is an error and throws StateError. A create task that has not
// failed makes this do nothing.
QCoro::Task<> ProjectProvider::retryCreateProject(Project project) {
    QPointer<ProjectProvider> self(this);
    const std::optional<Task> createTask = firstCreateTask(project);
    if (!createTask) {
        throw StateError(QStringLiteral("No create task found"));
    }
    if (createTask->status != TaskStatus::failed) {
        co_return;
    }
    clearBuffer(project, *createTask);
    const Task running = createTask->copyWith(TaskStatus::running, std::nullopt, QString());
    const Project temporary(project.name(), project.path(), {running});
    // When the folder is no longer listed there is nothing to retry, and the row is left
    // untouched.
    qsizetype index = indexOfPath(project.path());
    if (index < 0) {
        co_return;
    }
    replaceProjectAt(index, temporary);
    m_selectedTask = running;
    notify();

    // The template the first attempt used; the folder keeps what that attempt wrote, and what is missing is
    // made again.
    const auto known = m_creationTypes.constFind(project.path());
    // A folder with no recorded template, for example after a restart, resumes with the default
    // type.
    const ProjectType type = known != m_creationTypes.cend() ? *known : ProjectType::defaultType;
    const Result<Project> result = co_await m_projectService->resumeCreation(
        project.path(), project.name(), type, creationOutputCallback(temporary, running));
    if (!self) {
        co_return;
    }
    flushTaskOutput(TaskUtils::getTaskKey(temporary, running));
    // The list may have changed during the await; a removed folder ends the retry with no update.
    index = indexOfPath(project.path());
    if (index < 0) {
        co_return;
    }
    if (result.error()) {
        failCreation(index, *result.error());
        notify();
        co_return;
    }
    m_creationTypes.remove(project.path());
    replaceProjectAt(index, result.value());
    m_selectedTask.reset();
    notify();
    startWatchingPackageJson(result.value());
    co_await saveProjects();
}
