#pragma once

#include "models/project.h"
#include "utils/json_utils.h"

#include <QString>

// The package.json of a new plain-files project. Hugo and Eleventy projects have their own creation
// sequences in ProjectService.
class ProjectTemplate {
public:
    explicit ProjectTemplate(ProjectType type)
        : m_type(type) {}

    [[nodiscard]] ProjectType type() const { return m_type; }

    // {"name": name, "scripts": {"start": the preview command}}.
    [[nodiscard]] Json generatePackageJson(const QString& name) const;

    // "bun x " + the preview tool package + " preview", serving the project folder itself on 127.0.0.1.
    [[nodiscard]] static QString previewCommand();

private:
    ProjectType m_type;
};
