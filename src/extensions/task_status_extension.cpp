#include "extensions/task_status_extension.h"

#include "app/theme.h"

namespace TaskStatusExtension {

QColor getColor(TaskStatus status) {
    const Theme& theme = Theme::current();
    switch (status) {
    case TaskStatus::idle:
        return theme.role(QStringLiteral("onSurface"), 0.6);
    case TaskStatus::running:
        return theme.role(QStringLiteral("primary"));
    case TaskStatus::success:
        return theme.success();
    case TaskStatus::failed:
        return theme.role(QStringLiteral("error"));
    }
    return theme.role(QStringLiteral("onSurface"));
}

} // namespace TaskStatusExtension
