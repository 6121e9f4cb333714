/*
 * Reads a project folder's package.json from disk and turns it into JSON or a refreshed Project.
 * The file is read on the calling thread and decoded in a worker. The bun path comes from a
 * provider chosen at construction; the default one builds a BinaryManager for each call.
 */
#include "services/project_service.h"

#include "services/binary_manager.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The manager lives in this frame for as long as the lookup (and a download) takes.
QCoro::Task<QString> managedBunPath(ProjectService::DownloadProgress onProgress) {
    BinaryManager manager;
    co_return co_await manager.getBunPath(std::move(onProgress));
}

} // namespace

// The default provider is the free function, so each lookup gets its own manager.
ProjectService::ProjectService()
    : m_bunPath(&managedBunPath) {}

ProjectService::ProjectService(BunPathProvider bunPath)
    : m_bunPath(std::move(bunPath)) {}

ProjectService::~ProjectService() = default;

QString ProjectService::packageJsonPath(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("package.json"));
}

// Reads the whole file. Failing to open it and a read error both throw FileSystemException
// carrying the path and Qt's error text.
QByteArray ProjectService::readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(
            QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(
            QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    }
    return bytes;
}

// Errors are not turned into a result: a missing file throws FileSystemException, and whatever
// decodeJson throws reaches the caller.
QCoro::Task<Json> ProjectService::readPackageJson(QString folder) {
    const QByteArray bytes = readFile(packageJsonPath(folder));
    auto decoding = AsyncUtils::runInWorker([bytes]() { return JsonUtils::decodeJson(bytes); });
    co_return co_await std::move(decoding);
}

// A missing package.json fails early with the project path and no exception. Other errors map by
// type to a message prefix: a FormatException to "Invalid JSON format", a FileSystemException to
// "File system error", and anything else to a generic one.
QCoro::Task<Result<Project>> ProjectService::reloadProject(Project project) {
    const QString file = packageJsonPath(project.path());
    if (!QFileInfo(file).isFile()) {
        co_return Result<Project>::failure(QStringLiteral("package.json not found at ") + project.path());
    }
    try {
        const QByteArray bytes = readFile(file);
        const QString path = project.path();
        // Decoding and building the records both happen off the GUI thread; records are plain values.
        auto decoding = AsyncUtils::runInWorker(
            [bytes, path]() { return Project::fromPackageJson(path, JsonUtils::decodeJson(bytes)); });
        Project fresh = co_await std::move(decoding);
        co_return Result<Project>::success(std::move(fresh));
    } catch (const FormatException& error) {
        co_return Result<Project>::failure(QStringLiteral("Invalid JSON format: ") + error.message());
    } catch (const FileSystemException& error) {
        co_return Result<Project>::failure(QStringLiteral("File system error: ") + error.message());
    } catch (...) {
        co_return Result<Project>::failure(QStringLiteral("Failed to reload project: ") +
                                           currentErrorDisplayText());
    }
}
