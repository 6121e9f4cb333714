/*
 * Starts the platform's URL handler detached. It first checks that the address is a web address
 * and, on freedesktop systems, that a display exists.
 */
#include "platform/desktop_browser.h"

#include "platform/url_opener.h"

#include <QProcess>
#include <QStandardPaths>

namespace DesktopBrowser {

bool open(const QUrl& url) {
    if (!UrlOpener::isWebUrl(url)) {
        return false;
    }
    // FullyEncoded percent-encodes the address, so the handler receives one argument with no
    // spaces or non-ASCII characters.
    const QString address = url.toString(QUrl::FullyEncoded);
#if defined(Q_OS_WIN)
    return QProcess::startDetached(QStringLiteral("rundll32"),
                                   {QStringLiteral("url.dll,FileProtocolHandler"), address});
#elif defined(Q_OS_MACOS)
    return QProcess::startDetached(QStringLiteral("open"), {address});
#else
    if (!hasDesktop()) {
        return false;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    // Returns false when xdg-open is not on PATH, rather than trying to start an empty program
    // name.
    return !opener.isEmpty() && QProcess::startDetached(opener, {address});
#endif
}

bool hasDesktop() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    // Over SSH or on a server there is nobody to show a browser to.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

} // namespace DesktopBrowser
