/*
 * Picks names at compile time from Qt's platform and processor macros, so each build returns one
 * fixed answer.
 */
#include "platform/binary_names.h"

#include <QtGlobal>

namespace BinaryNames {

QString executableName(const QString& baseName) {
#if defined(Q_OS_WIN)
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

QString bunReleaseArchive() {
#if defined(Q_OS_WIN)
    return QStringLiteral("bun-windows-x64.zip");
#elif defined(Q_OS_MACOS) && defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("bun-darwin-aarch64.zip");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("bun-darwin-x64.zip");
#elif defined(Q_PROCESSOR_ARM_64)
    return QStringLiteral("bun-linux-aarch64.zip");
#else
    // Any platform not matched above, including non-ARM Linux and other Unix systems, gets the
    // Linux x64 archive.
    return QStringLiteral("bun-linux-x64.zip");
#endif
}

} // namespace BinaryNames
