#pragma once

#include <QUrl>

// Opens a web address in the user's browser from a program that has no window of its own (the command line):
// only when this session has a desktop to show it on, and only http and https addresses
// (UrlOpener::isWebUrl). The browser is started detached, its arguments passed as they are, never through a
// shell.
namespace DesktopBrowser {

// False when there is no desktop, the address is not a web address, or the browser could not be started.
bool open(const QUrl& url);

// Whether this session has a desktop to show a browser on (always on Windows and macOS).
[[nodiscard]] bool hasDesktop();

} // namespace DesktopBrowser
