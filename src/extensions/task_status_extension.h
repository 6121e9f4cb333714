#pragma once

#include "models/project.h"

#include <QColor>

// The colour that stands for a task's or a launch target's status, in the current theme.
namespace TaskStatusExtension {

// idle: on-surface at 60 %; running: primary; success: green; failed: the theme's error colour.
[[nodiscard]] QColor getColor(TaskStatus status);

} // namespace TaskStatusExtension
