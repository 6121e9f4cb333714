/*
 * Screens an address before handing it to the desktop: isWebUrl is the one gate, openWebUrl opens
 * only what passes it, and whyNotOpened runs the same gate again to explain a false result.
 */
#include "platform/url_opener.h"

#include "platform/desktop_openers.h"

#include <QDesktopServices>

namespace UrlOpener {

bool isWebUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool openWebUrl(const QUrl& url) {
    return isWebUrl(url) && QDesktopServices::openUrl(url);
}

QString whyNotOpened(const QUrl& url) {
    if (!isWebUrl(url)) {
        return QStringLiteral("Only web addresses (http and https) are opened: %1")
            .arg(url.toDisplayString());
    }
    // A missing opener reported by DesktopOpeners takes precedence over the generic failure text.
    if (const std::optional<QString> missing = DesktopOpeners::missingBrowserOpener()) {
        return *missing;
    }
    return QStringLiteral("The web browser could not be started to open %1").arg(url.toDisplayString());
}

} // namespace UrlOpener
