#include "utils/task_utils.h"

namespace TaskUtils {

QString getTaskKey(const Project& project, const Task& task) {
    return Project::lexicalNormalize(project.path()) + QLatin1Char(':') + task.name;
}

} // namespace TaskUtils
