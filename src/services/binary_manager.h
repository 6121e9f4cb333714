#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

// Downloads the fixed Bun release on first use, checks it, unpacks its executable into the per-user binaries
// folder and hands out its path. Instances are cheap; the found path and a download under way are shared
// across the process.
class BinaryManager {
public:
    // The full path of the Bun executable, installing it first when needed. Raises Exception "Failed to
    // download bun: " + the reason ("404", "no known checksum for <file>", "no data received for 30
    // seconds", "larger than 256 MiB", the network's error for a body cut short), "The downloaded Bun
    // <version> does not match its published checksum…", and zip errors. `onProgress` hears of a download
    // only: (0, -1) as soon as the caller waits for one, then the reply's own progress.
    // Bytes of the runtime's archive received so far, of its total (-1 while unknown); every waiter of a
    // download under way is told.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    QCoro::Task<QString> getBunPath(DownloadProgress onProgress = {});

    // The release this build uses.
    static constexpr auto bunVersion = "1.3.2";

    // The limits of the download: the longest time without a byte (not of the whole download: a slow link
    // that keeps moving is never cut off), and its largest size. Process-wide; tests shorten them.
    struct Limits {
        std::chrono::milliseconds idle{30000};
        qint64 maxBytes = qint64(256) * 1024 * 1024;
    };
    static void setLimits(Limits limits);
    [[nodiscard]] static Limits limits();
};
