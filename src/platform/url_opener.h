#pragma once

#include <QUrl>

// Opens web addresses in the user's browser. Only http and https addresses with a host are handed on: an
// address that came from a service or from task output must never start a local program or open a file.
// Tests see what would be opened through QDesktopServices::setUrlHandler for "http" and "https".
namespace UrlOpener {

// Whether `url` is an address we may open: http or https, with a host.
[[nodiscard]] bool isWebUrl(const QUrl& url);

// Opens a web address in the external browser. False when it is not one, or the platform could not open it.
bool openWebUrl(const QUrl& url);

// Why openWebUrl(url) gave false, in plain words for the person who asked: not a web address, no program to
// open it with (and which to install), or the browser that would not start.
[[nodiscard]] QString whyNotOpened(const QUrl& url);

} // namespace UrlOpener
