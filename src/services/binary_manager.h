#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

// Downloads the fixed Bun release on first use, checks it, unpacks its executable into the per-user binaries
// folder and hands out its path. Instances are cheap; the found path and a download under way are shared
// across the process.
class BinaryManager {
public:
    // The full path of the Bun executable, installing it first when needed. Raises Exception
    // ("Failed to download bun: 404", "Failed to download bun: checksum mismatch", network and zip errors).
    QCoro::Task<QString> getBunPath();

    // The release this build uses.
    static constexpr auto bunVersion = "1.3.2";
};
