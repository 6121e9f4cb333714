// The launch directory as a bundle. The listing, hashing and encoding are BundleBuilder's; here is what the
// launch adds: where the directory is and the check of a configured one.

#include "services/launch_service_p.h"
#include "utils/errors.h"

#include <QDir>
#include <QFileInfo>

QString LaunchService::launchDirectory(const QString& projectPath, const Project& project) {
    const std::optional<QString>& configured = project.directory();
    if (!configured || configured->isEmpty()) {
        return projectPath;
    }
    // An absolute configured directory replaces the project folder.
    return QDir::cleanPath(QDir(projectPath).filePath(*configured));
}

namespace LaunchServiceDetail {

QCoro::Task<BundleBuilder::Bundle> createBundleNode(QString projectPath, Project project) {
    const QString directory = LaunchService::launchDirectory(projectPath, project);
    if (project.directory() && !project.directory()->isEmpty() && !QFileInfo(directory).isDir()) {
        throw Exception(
            QStringLiteral("Configured launch directory \"") + *project.directory() +
            QStringLiteral("\" does not exist. Please build your project or update vorn.directory in "
                           "package.json."));
    }
    auto bundling = BundleBuilder::createBundle(directory);
    co_return co_await std::move(bundling);
}

} // namespace LaunchServiceDetail
