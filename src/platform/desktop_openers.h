#pragma once

#include <QString>
#include <optional>

// The program the desktop opens folders and web addresses with, and what to tell a person whose system lacks
// it. On Linux that is xdg-open (from xdg-utils); Windows and macOS always have theirs.
namespace DesktopOpeners {

// The program that opens a folder in the file manager ("xdg-open", "open", "explorer").
[[nodiscard]] QString folderOpener();

// Plain words naming the missing program and the package that brings it, when the opener of folders (or of
// web addresses) cannot be found on PATH; none when it is there.
[[nodiscard]] std::optional<QString> missingFolderOpener();
[[nodiscard]] std::optional<QString> missingBrowserOpener();

} // namespace DesktopOpeners
