/*
 * Finds a project's build script by its exact type and name, and names the launch step that runs
 * it.
 */
#include "models/build_task.h"

#include <algorithm>

namespace BuildTask {

bool isBuild(const Task& task) {
    return task.type == TaskType::script && task.name == QLatin1String("build");
}

std::optional<Task> of(const Project& project) {
    const QList<Task>& tasks = project.tasks();
    const auto found = std::find_if(tasks.begin(), tasks.end(), isBuild);
    // When several tasks match, the first one in the project's task order wins.
    return found == tasks.end() ? std::nullopt : std::optional<Task>(*found);
}

QString stepTitle() {
    return QStringLiteral("Running build task");
}

} // namespace BuildTask
