// Creation of new projects from the three templates.
#include "models/project_template.h"
#include "platform/managed_process.h"
#include "platform/process_utils.h"
#include "services/project_service.h"
#include "services/runtime_download_report.h"
#include "utils/errors.h"

#include <QDir>
#include <QFileInfo>

using namespace JsonUtils;

namespace {

void report(const ProjectService::OutputCallback& onOutput, const QString& text) {
    if (onOutput) {
        onOutput(text);
    }
}

bool hasName(const Json& map) {
    return map.contains("name") && !map.at("name").is_null();
}

// The member `key` as an object to fill in: created empty when absent or null; a member of another type is
// the file's fault and raised as a type error.
Json& objectMember(Json& map, const char* key) {
    if (optionalObject(map, key) == nullptr) {
        map[key] = Json::object();
    }
    return map[key];
}

} // namespace

std::optional<QString> ProjectService::hugoConfiguration(const QString& folder) {
    // The names the site generator reads its configuration from, in its own order of preference.
    for (const char* base : {"hugo", "config"}) {
        for (const char* extension : {"toml", "yaml", "yml", "json"}) {
            const QString path = QDir(folder).filePath(
                QStringLiteral("%1.%2").arg(QLatin1String(base), QLatin1String(extension)));
            if (QFileInfo(path).isFile()) {
                return path;
            }
        }
    }
    return std::nullopt;
}

QProcessEnvironment ProjectService::buildEnvironmentWithManagedBinaries(const QString& bunPath) {
    return ProcessUtils::buildEnvironmentWithBinaries({bunPath});
}

QCoro::Task<int> ProjectService::runProcessWithOutput(QString executable, QStringList arguments,
                                                      QString folder, QString bunPath,
                                                      OutputCallback onOutput) {
    // The process is not registered anywhere: a creation cannot be stopped and outlives nothing but itself.
    co_return co_await ManagedProcess::run(executable, arguments, folder,
                                           buildEnvironmentWithManagedBinaries(bunPath), onOutput);
}

QCoro::Task<Result<Project>> ProjectService::createProject(QString parentDirectory, QString name,
                                                           ProjectType type, OutputCallback onOutput) {
    // Copied into this frame: a creation may outlive the service that started it.
    BunPathProvider bunPath = m_bunPath;
    const QString folder = QDir(parentDirectory).filePath(name);
    const QString file = packageJsonPath(folder);
    try {
        if (QFileInfo(folder).isDir()) {
            if (QFileInfo::exists(file)) {
                report(onOutput,
                       QStringLiteral("Directory already exists with package.json, loading existing "
                                      "project\u2026\n"));
                const Json existing = co_await readPackageJson(folder);
                co_return Result<Project>::success(Project::fromPackageJson(folder, existing));
            }
            report(onOutput, QStringLiteral("Directory exists, initializing as new project\u2026\n"));
        } else if (!QDir().mkpath(folder)) {
            throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
        }
    } catch (const FileSystemException& error) {
        co_return Result<Project>::failure(QStringLiteral("File system error: ") + error.message());
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to create project: ") +
                                           currentErrorDisplayText());
    }

    if (type == ProjectType::eleventy) {
        co_return co_await createEleventyProject(folder, name, onOutput);
    }
    if (type == ProjectType::hugo) {
        co_return co_await createHugoProject(folder, name, onOutput, std::move(bunPath));
    }

    co_return co_await createDefaultProject(folder, name, onOutput);
}

QCoro::Task<Result<Project>> ProjectService::createDefaultProject(QString folder, QString name,
                                                                  OutputCallback onOutput) {
    const QString file = packageJsonPath(folder);
    try {
        report(onOutput, QStringLiteral("Creating project configuration\u2026\n"));
        Json map;
        if (QFileInfo::exists(file)) {
            report(onOutput, QStringLiteral("Updating existing package.json\u2026\n"));
            map = co_await readPackageJson(folder);
        } else {
            report(onOutput, QStringLiteral("Creating new package.json\u2026\n"));
            map = ProjectTemplate(ProjectType::defaultType).generatePackageJson(name);
        }
        if (!hasName(map)) {
            map["name"] = toStd(name);
        }
        // A file left by a creation that failed half-way may lack the preview task: a plain-files project has
        // it, as a first creation gives it.
        Json& scripts = objectMember(map, "scripts");
        if (!scripts.contains("start")) {
            scripts["start"] = toStd(ProjectTemplate::previewCommand());
        }
        // Built before the write, so a file the project cannot be read from is not written.
        Project project = Project::fromPackageJson(folder, map);
        co_await writePackageJson(folder, std::move(map));
        report(onOutput, QStringLiteral("\u2713 Project configured\n"));
        co_return Result<Project>::success(std::move(project));
    } catch (const FileSystemException& error) {
        co_return Result<Project>::failure(QStringLiteral("File system error: ") + error.message());
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to create project: ") +
                                           currentErrorDisplayText());
    }
}

QCoro::Task<Result<Project>> ProjectService::createEleventyProject(QString folder, QString name,
                                                                   OutputCallback onOutput) {
    try {
        report(onOutput, QStringLiteral("Creating Eleventy project configuration\u2026\n"));
        Json map;
        if (QFileInfo::exists(packageJsonPath(folder))) {
            report(onOutput, QStringLiteral("Updating existing package.json\u2026\n"));
            map = co_await readPackageJson(folder);
        } else {
            report(onOutput, QStringLiteral("Creating new package.json\u2026\n"));
            map = Json::object();
            map["name"] = toStd(name);
        }
        if (!hasName(map)) {
            map["name"] = toStd(name);
        }
        objectMember(map, "devDependencies")["@11ty/eleventy"] = "^3";
        Json& scripts = objectMember(map, "scripts");
        if (!scripts.contains("build")) {
            scripts["build"] = "bun x @11ty/eleventy";
        }
        if (!scripts.contains("start")) {
            scripts["start"] = "bun x @11ty/eleventy --serve";
        }
        objectMember(map, "vorn")["directory"] = "_site";

        Project project = Project::fromPackageJson(folder, map);
        co_await writePackageJson(folder, std::move(map));
        report(onOutput, QStringLiteral("\u2713 Project configured\n"));
        co_return Result<Project>::success(std::move(project));
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to create 11ty project: ") +
                                           currentErrorDisplayText());
    }
}

QCoro::Task<Result<Project>> ProjectService::createHugoProject(QString folder, QString name,
                                                               OutputCallback onOutput,
                                                               BunPathProvider bunPath, bool resume) {
    try {
        Json map = Json::object();
        if (resume && QFileInfo::exists(packageJsonPath(folder))) {
            report(onOutput, QStringLiteral("Updating package.json\u2026\n"));
            map = co_await readPackageJson(folder);
        } else {
            report(onOutput, QStringLiteral("Creating package.json\u2026\n"));
            map["name"] = toStd(name);
        }
        objectMember(map, "devDependencies")["hugo-extended"] = "^0";
        co_await writePackageJson(folder, map);

        // The install runs again on a resume too: a failed one may have left a partial node_modules, and a
        // complete one makes it quick.
        report(onOutput, QStringLiteral("Installing hugo-extended\u2026\n"));
        // A first creation may fetch the runtime: its download shows in the creation's output. Named, as GCC
        // 12 destroys a temporary of a co_await expression twice.
        ProjectService::DownloadProgress onDownload = RuntimeDownloadReport::listener(
            [onOutput](const QString& line) { report(onOutput, line + QLatin1Char('\n')); });
        const QString bun = co_await bunPath(std::move(onDownload));
        // Argument lists are named: GCC 12 cannot keep a braced list alive across a co_await.
        const QStringList install{QStringLiteral("install")};
        const int installed = co_await runProcessWithOutput(bun, install, folder, bun, onOutput);
        if (installed != 0) {
            co_return Result<Project>::failure(
                QStringLiteral("Failed to install hugo-extended (exit code: %1)").arg(installed));
        }

        if (resume && hugoConfiguration(folder)) {
            report(onOutput, QStringLiteral("The Hugo site is there\n"));
        } else {
            report(onOutput, QStringLiteral("Creating Hugo site\u2026\n"));
            const QStringList generate{QStringLiteral("x"),   QStringLiteral("hugo-extended"),
                                       QStringLiteral("new"), QStringLiteral("site"),
                                       QStringLiteral("."),   QStringLiteral("--force")};
            const int code = co_await runProcessWithOutput(bun, generate, folder, bun, onOutput);
            if (code != 0) {
                co_return Result<Project>::failure(
                    QStringLiteral("Failed to create Hugo site (exit code: %1)").arg(code));
            }
        }

        report(onOutput, QStringLiteral("\nConfiguring project\u2026\n"));
        // The install may have rewritten package.json; what is there now is what gets completed.
        if (QFileInfo::exists(packageJsonPath(folder))) {
            report(onOutput, QStringLiteral("Updating package.json\u2026\n"));
            map = co_await readPackageJson(folder);
            objectMember(map, "devDependencies")["hugo-extended"] = "^0";
        }
        if (!hasName(map)) {
            map["name"] = toStd(name);
        }
        Json& scripts = objectMember(map, "scripts");
        scripts["build"] = "hugo";
        scripts["start"] = "hugo server";
        objectMember(map, "vorn")["directory"] = "public";

        Project project = Project::fromPackageJson(folder, map);
        co_await writePackageJson(folder, std::move(map));
        report(onOutput, QStringLiteral("\u2713 Project configured\n"));
        co_return Result<Project>::success(std::move(project));
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to create Hugo project: ") +
                                           currentErrorDisplayText());
    }
}
