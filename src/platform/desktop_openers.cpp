#include "platform/desktop_openers.h"

#include <QStandardPaths>

namespace DesktopOpeners {

namespace {

// Only freedesktop systems may lack their opener: it comes with a package that minimal installs leave out.
std::optional<QString> missing(const QString& message) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(message);
    return std::nullopt;
#else
    if (!QStandardPaths::findExecutable(folderOpener()).isEmpty()) {
        return std::nullopt;
    }
    return message;
#endif
}

} // namespace

QString folderOpener() {
#if defined(Q_OS_WIN)
    return QStringLiteral("explorer");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

std::optional<QString> missingFolderOpener() {
    return missing(QStringLiteral("No file manager found: install xdg-utils (xdg-open) to open folders."));
}

std::optional<QString> missingBrowserOpener() {
    return missing(
        QStringLiteral("No web browser opener found: install xdg-utils (xdg-open) to open web addresses."));
}

} // namespace DesktopOpeners
