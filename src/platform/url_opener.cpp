#include "platform/url_opener.h"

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

} // namespace UrlOpener
