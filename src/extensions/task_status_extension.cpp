/*
 * Maps each task status to a theme colour role through Style::colour; idle is on-surface at 0.6.
 */
#include "extensions/task_status_extension.h"

#include "base/style.h"
#include "base/theme.h"

namespace TaskStatusExtension {

QColor getColor(TaskStatus status) {
    switch (status) {
    case TaskStatus::idle:
        return Style::colour(ColourRole::onSurface, 0.6);
    case TaskStatus::running:
        return Style::colour(ColourRole::primary);
    case TaskStatus::success:
        return Style::colour(ColourRole::success);
    case TaskStatus::failed:
        return Style::colour(ColourRole::error);
    }
    // Reached only for a value outside the enum, which falls back to plain on-surface.
    return Style::colour(ColourRole::onSurface);
}

} // namespace TaskStatusExtension
