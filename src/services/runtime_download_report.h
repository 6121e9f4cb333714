#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// Turns the progress of the runtime's download into the few lines a person reads in a task's output or a
// launch step's log: "Downloading Bun 1.3.2…" when it begins, then "Downloading Bun 1.3.2… 12.3 MB of 40.1
// MB" at each tenth of the whole and at the end. While the size is unknown, or the link is so slow that a
// tenth takes long, a line every few seconds shows it still moves. Never one line per network read.
class RuntimeDownloadReport {
public:
    // The line due for this progress, if any. `elapsedMs`: time since the download began for this reader.
    [[nodiscard]] std::optional<QString> update(qint64 received, qint64 total, qint64 elapsedMs);

    // A progress listener (as BinaryManager::getBunPath takes) that hands each due line to `onLine`, timed
    // from its first call.
    [[nodiscard]] static std::function<void(qint64, qint64)>
    listener(std::function<void(const QString&)> onLine);

    // The longest time between two lines while bytes keep coming.
    static constexpr qint64 quietMs = 5000;

private:
    bool m_begun = false;
    int m_tenths = 0;
    qint64 m_lastReceived = 0;
    qint64 m_lastLineAt = 0;
};
