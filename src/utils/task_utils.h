#pragma once

#include "models/project.h"

#include <QString>

namespace TaskUtils {

// The key that files a task's process, output buffer and stop mark: the project path normalised lexically
// and the task name (RunKey). The same name in two projects gives two keys; within one project the install task
// and a script named "install" share one.
[[nodiscard]] QString getTaskKey(const Project& project, const Task& task);

} // namespace TaskUtils
