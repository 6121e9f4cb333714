#pragma once

#include <QString>

// Per-platform names of the managed binaries.
namespace BinaryNames {

// The executable's file name on this platform: "bun" → "bun.exe" on Windows, "bun" elsewhere.
[[nodiscard]] QString executableName(const QString& baseName);

// The file name of Bun's release download for this platform and processor ("bun-linux-x64.zip", ...).
[[nodiscard]] QString bunReleaseArchive();

} // namespace BinaryNames
