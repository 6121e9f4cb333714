// Running a failed creation again, and what a finished creation must have left in the folder.
#include "services/project_service.h"
#include "utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

// The tasks a finished creation must expose and the upload directory it must set. A nullopt
// directory means there is no requirement.
struct Expected {
    QStringList tasks;
    std::optional<QString> directory;
};

// Hugo and Eleventy need "install", "build" and "start". The default template, and any value not
// listed, needs only "start" and no directory.
Expected expectedOf(ProjectType type) {
    switch (type) {
    case ProjectType::hugo:
        return {{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")},
                QStringLiteral("public")};
    case ProjectType::eleventy:
        return {{QStringLiteral("install"), QStringLiteral("build"), QStringLiteral("start")},
                QStringLiteral("_site")};
    case ProjectType::defaultType:
        break;
    }
    return {{QStringLiteral("start")}, std::nullopt};
}

} // namespace

// Every lack is collected in a fixed order (tasks, directory, Hugo configuration) and joined with
// ", ". For example, a Hugo project missing "build" and its configuration yields: the "build"
// task, the Hugo site's configuration (hugo.toml).
std::optional<QString> ProjectService::missingFromCreation(const QString& folder, ProjectType type,
                                                           const Project& project) {
    const Expected expected = expectedOf(type);
    QStringList missing;
    for (const QString& name : expected.tasks) {
        const bool present = std::any_of(project.tasks().begin(), project.tasks().end(),
                                         [&](const Task& task) { return task.name == name; });
        if (!present) {
            missing << QStringLiteral("the \"%1\" task").arg(name);
        }
    }
    if (expected.directory && project.directory() != expected.directory) {
        missing << QStringLiteral("the upload directory \"%1\"").arg(*expected.directory);
    }
    if (type == ProjectType::hugo && !hugoConfiguration(folder)) {
        missing << QStringLiteral("the Hugo site's configuration (hugo.toml)");
    }
    if (missing.isEmpty()) {
        return std::nullopt;
    }
    return missing.join(QStringLiteral(", "));
}

// mkpath also succeeds when the folder already exists. Only the Hugo template is told it is
// resuming; the other two already reuse an existing package.json.
QCoro::Task<Result<Project>> ProjectService::resumeCreation(QString folder, QString name, ProjectType type,
                                                            OutputCallback onOutput) {
    BunPathProvider bunPath = m_bunPath;
    if (!QDir().mkpath(folder)) {
        co_return Result<Project>::failure(
            QStringLiteral("File system error: Cannot create directory, path = '%1'").arg(folder));
    }
    // This placeholder is overwritten by whichever case matches.
    Result<Project> result = Result<Project>::failure(QString());
    switch (type) {
    case ProjectType::hugo:
        result = co_await createHugoProject(folder, name, onOutput, std::move(bunPath), true);
        break;
    case ProjectType::eleventy:
        result = co_await createEleventyProject(folder, name, onOutput);
        break;
    case ProjectType::defaultType:
        result = co_await createDefaultProject(folder, name, onOutput);
        break;
    }
    // A template failure is passed on as it is. Only a success is checked for completeness.
    if (result.error()) {
        co_return result;
    }
    if (const std::optional<QString> missing = missingFromCreation(folder, type, result.value())) {
        co_return Result<Project>::failure(QStringLiteral("The project is still incomplete: it lacks ") +
                                           *missing);
    }
    co_return result;
}
