#pragma once

#include "models/project.h"
#include "models/result.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// Reads and writes projects' package.json files, imports folders and creates new projects.
class ProjectService {
public:
    using OutputCallback = std::function<void(const QString&)>;
    // Bytes of the runtime's download received, of its total (-1 while unknown), as BinaryManager reports
    // them.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    // Where the Bun executable comes from, told of its download if one is needed. The default is the managed
    // Bun, downloaded on first use; tests hand in a stand-in program.
    using BunPathProvider = std::function<QCoro::Task<QString>(DownloadProgress)>;

    ProjectService();
    explicit ProjectService(BunPathProvider bunPath);
    ~ProjectService();
    ProjectService(const ProjectService&) = delete;
    ProjectService& operator=(const ProjectService&) = delete;

    // The decoded package.json of `folder`; raises FileSystemException, FormatException or TypeError.
    static QCoro::Task<Json> readPackageJson(QString folder);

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

    // Makes the folder `name` under `parentDirectory` into a new project of `type`, reporting each step and
    // the output of the programs it runs through `onOutput`. A folder that already holds a package.json is
    // loaded as it is. Never raises: every failure comes back as data.
    QCoro::Task<Result<Project>> createProject(QString parentDirectory, QString name, ProjectType type,
                                               OutputCallback onOutput);

    // Runs a failed creation of `folder` again with its template: the steps whose results are not in the
    // folder run again, those whose results are there are passed over, and the outcome is a success only when
    // the folder is as complete as a first creation of the template leaves it (otherwise a failure that names
    // what is missing). Never raises.
    QCoro::Task<Result<Project>> resumeCreation(QString folder, QString name, ProjectType type,
                                                OutputCallback onOutput);
    // What a finished creation of `type` still lacks in `folder`, read back as `project`; nullopt when
    // nothing.
    [[nodiscard]] static std::optional<QString> missingFromCreation(const QString& folder, ProjectType type,
                                                                    const Project& project);

    [[nodiscard]] static QString packageJsonPath(const QString& folder);
    // Reads a whole file; raises FileSystemException with the platform's reason.
    [[nodiscard]] static QByteArray readFile(const QString& path);

private:
    // Completes the "vorn" section and "devDependencies" of a freshly imported package.json; writes the file
    // only when it changed something. Returns the object as changed.
    static QCoro::Task<Json> initializeLaunchDirectory(QString folder, Json map);
    // The launch directory implied by the dependencies: "public" for Hugo, "_site" for Eleventy.
    [[nodiscard]] static std::optional<QString> detectDefaultLaunchDirectory(const Json& map);

    // The three templates; each reports its own failures as data. A Hugo creation that resumes keeps the
    // package.json it finds and passes over the generator when the site's configuration is there.
    static QCoro::Task<Result<Project>> createDefaultProject(QString folder, QString name,
                                                             OutputCallback onOutput);
    static QCoro::Task<Result<Project>> createHugoProject(QString folder, QString name,
                                                          OutputCallback onOutput, BunPathProvider bunPath,
                                                          bool resume = false);
    static QCoro::Task<Result<Project>> createEleventyProject(QString folder, QString name,
                                                              OutputCallback onOutput);
    // Runs one program to its end the way tasks run (no shell), passing its decoded output on unchanged;
    // returns the exit code. The environment has Bun's folder first on PATH.
    static QCoro::Task<int> runProcessWithOutput(QString executable, QStringList arguments, QString folder,
                                                 QString bunPath, OutputCallback onOutput);
    // The Hugo site's configuration file in `folder`, when the generator has made one.
    [[nodiscard]] static std::optional<QString> hugoConfiguration(const QString& folder);
    [[nodiscard]] static QProcessEnvironment buildEnvironmentWithManagedBinaries(const QString& bunPath);

    BunPathProvider m_bunPath;
};
