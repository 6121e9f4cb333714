#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The process operations that go with the managed binaries.
namespace ProcessUtils {

// This process's environment with the folders of `executablePaths` (in order) put first on PATH, joined with
// the platform's list separator, so that child processes find the managed executables.
[[nodiscard]] QProcessEnvironment buildEnvironmentWithBinaries(const QStringList& executablePaths);

// Opens `path` in the system's file explorer and returns as soon as it has started; throws Exception when it
// cannot be started.
void openInFileExplorer(const QString& path);

} // namespace ProcessUtils
