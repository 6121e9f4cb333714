#pragma once

#include "models/project.h"
#include "models/result.h"

#include <QString>
#include <qcoro/qcorotask.h>

// Reads and writes projects' package.json files.
class ProjectService {
public:
    ProjectService();
    ~ProjectService();
    ProjectService(const ProjectService&) = delete;
    ProjectService& operator=(const ProjectService&) = delete;

    // The decoded package.json of `folder`; raises FileSystemException, FormatException or TypeError.
    QCoro::Task<Json> readPackageJson(QString folder);

    // A fresh project for the same folder, re-read from its package.json; failures come back as data.
    QCoro::Task<Result<Project>> reloadProject(Project project);

    [[nodiscard]] static QString packageJsonPath(const QString& folder);
    // Reads a whole file; raises FileSystemException with the platform's reason.
    [[nodiscard]] static QByteArray readFile(const QString& path);
};
