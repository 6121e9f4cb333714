/*
 * Files a task's runs under a key built from its project's lexically normalised path and its name.
 */
#include "utils/task_utils.h"

#include "utils/run_key.h"

namespace TaskUtils {

QString getTaskKey(const Project& project, const Task& task) {
    // Normalising first gives two spellings of the same path one key.
    return RunKey::of(Project::lexicalNormalize(project.path()), task.name);
}

} // namespace TaskUtils
