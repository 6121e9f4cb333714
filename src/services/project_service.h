#pragma once

#include "models/project.h"
#include "models/result.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// Reads and writes projects' package.json files, imports folders and creates new projects.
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

    // Asks for a folder (the registered FolderPicker) and turns it into a project, creating its package.json
    // when it has none and filling in a missing launch directory. "No directory selected" when cancelled.
    QCoro::Task<Result<Project>> importProject();

    // Replaces package.json in `folder` with `map` in the package.json text form. The file is replaced as a
    // whole or not at all: a refused or interrupted write leaves the old file as it was and raises
    // FileSystemException.
    static QCoro::Task<> writePackageJson(QString folder, Json map);

    // Adds `site` as the last launch target of the project's package.json and returns the re-read project.
    QCoro::Task<Result<Project>> addSite(Project project, Site site);

    [[nodiscard]] static QString packageJsonPath(const QString& folder);
    // Reads a whole file; raises FileSystemException with the platform's reason.
    [[nodiscard]] static QByteArray readFile(const QString& path);

private:
    // Completes the "vorn" section and "devDependencies" of a freshly imported package.json; writes the file
    // only when it changed something. Returns the object as changed.
    static QCoro::Task<Json> initializeLaunchDirectory(QString folder, Json map);
    // The launch directory implied by the dependencies: "public" for Hugo, "_site" for Eleventy.
    [[nodiscard]] static std::optional<QString> detectDefaultLaunchDirectory(const Json& map);
};
