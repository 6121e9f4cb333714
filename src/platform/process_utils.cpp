/*
 * Builds child-process environments in which the managed binaries' folders come ahead of the
 * inherited PATH, and passes folder opening on to ProcessTree.
 */
#include "platform/process_utils.h"

#include "platform/process_tree.h"

#include <QDir>
#include <QFileInfo>

namespace ProcessUtils {

QProcessEnvironment buildEnvironmentWithBinaries(const QStringList& executablePaths) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString previous = environment.value(QStringLiteral("PATH"));
    QStringList folders;
    for (const QString& path : executablePaths) {
        // Each path adds the folder that holds it, so "/opt/x/bin/node" adds "/opt/x/bin"; two
        // binaries in one folder add it twice.
        folders.append(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    }
    // Without an inherited PATH the result keeps a trailing separator, which the lookup ignores.
    environment.insert(QStringLiteral("PATH"),
                       folders.join(QDir::listSeparator()) + QDir::listSeparator() + previous);
    return environment;
}

void openInFileExplorer(const QString& path) {
    ProcessTree::openFolder(path);
}

} // namespace ProcessUtils
