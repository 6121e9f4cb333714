#pragma once

#include "models/project.h"

#include <QStringList>
#include <gtest/gtest.h>

// The task (or launch target) called `name` in a project's record; a test failure and an empty record when
// the project has none.
[[nodiscard]] inline Task taskOf(const Project& project, const QString& name) {
    if (const std::optional<Task> task = firstNamed(project.tasks(), name)) {
        return *task;
    }
    ADD_FAILURE() << "no task " << name.toStdString() << " in " << project.name().toStdString();
    return Task{};
}

[[nodiscard]] inline Site siteOf(const Project& project, const QString& name) {
    if (const std::optional<Site> site = firstNamed(project.sites(), name)) {
        return *site;
    }
    ADD_FAILURE() << "no launch target " << name.toStdString() << " in " << project.name().toStdString();
    return Site{};
}

// The names of a project's tasks, in order.
[[nodiscard]] inline QStringList taskNames(const Project& project) {
    QStringList names;
    for (const Task& task : project.tasks()) {
        names.append(task.name);
    }
    return names;
}
