#pragma once

#include "models/project.h"

#include <QString>
#include <optional>

// The project's build script, which a launch runs before it publishes, and the launch step that runs it.
namespace BuildTask {

// The script named exactly "build" (not "Build", not the install task); none when the project has none.
[[nodiscard]] std::optional<Task> of(const Project& project);

// Whether `task` is that script.
[[nodiscard]] bool isBuild(const Task& task);

// The title of the launch step that runs it.
[[nodiscard]] QString stepTitle();

} // namespace BuildTask
