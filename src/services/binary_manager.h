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
    // Bytes of the runtime's archive received so far, of its total (-1 while unknown); every waiter of a
    // download under way is told.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;
    // Whether the caller no longer wants the runtime; asked every 100 ms while it waits for a download.
    using CancelCheck = std::function<bool()>;
    // The full path of the Bun executable, installing it first when needed. Raises Exception "Failed to
    // download bun: " + the reason ("404", "no known checksum for <file>", "no data received for 30
    // seconds", "too slow: …", "larger than 256 MiB", the network's error for a body cut short,
    // "cancelled"), "The downloaded Bun <version> does not match its published checksum…", an archive
    // without a usable executable, and zip errors. `onProgress` hears of a download only: (0, -1) as soon as
    // the caller waits for one, then the reply's own progress. A caller whose `isCancelled` says so stops
    // waiting within 100 ms; the download itself stops once no caller waits for it any more.
    QCoro::Task<QString> getBunPath(DownloadProgress onProgress = {}, CancelCheck isCancelled = {});

    // The release this build uses.
    static constexpr auto bunVersion = "1.3.2";

    // The limits of the download: the longest time without a byte; the bound of the whole download (`whole`
    // plus a second for every `minRate` bytes received, so a link that trickles a byte now and then ends like
    // one that stalls, while a slow one that keeps moving finishes); its largest size; and the most bytes its
    // executable may unpack to. Process-wide; tests shorten them.
    struct Limits {
        std::chrono::milliseconds idle{30000};
        std::chrono::milliseconds whole{60000};
        qint64 minRate = 16 * 1024;
        qint64 maxBytes = qint64(256) * 1024 * 1024;
        qint64 maxUnpackedBytes = qint64(512) * 1024 * 1024;
    };
    static void setLimits(Limits limits);
    [[nodiscard]] static Limits limits();
};
