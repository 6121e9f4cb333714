/*
 * Decides which download progress readings become a log line and formats that line. `update` keeps
 * what the last line showed (the tenth reached, the bytes, the time), so a reading gives a line
 * only when it is the first, crosses a new tenth, or brings new bytes after `quietMs` without a
 * line. `listener` builds one reporter and one clock per download, captured in the returned
 * function.
 */
#include "services/runtime_download_report.h"

#include "services/binary_manager.h"
#include "utils/data_size.h"

#include <QElapsedTimer>
#include <memory>

std::optional<QString> RuntimeDownloadReport::update(qint64 received, qint64 total, qint64 elapsedMs) {
    const QString headline =
        QStringLiteral("Downloading Bun %1…").arg(QLatin1String(BinaryManager::bunVersion));
    const bool known = total > 0;
    const int tenths = known ? DataSize::fraction(received, total, 10) : 0;
    const bool first = !m_begun;
    const bool newTenth = known && tenths > m_tenths;
    // Needs new bytes as well as time, so a stalled download prints nothing more.
    const bool quietTooLong = received > m_lastReceived && elapsedMs - m_lastLineAt >= quietMs;
    if (!first && !newTenth && !quietTooLong) {
        return std::nullopt;
    }
    m_begun = true;
    // The tenth never goes back, so a lower reading cannot trigger a tenth line again.
    m_tenths = std::max(m_tenths, tenths);
    m_lastReceived = received;
    m_lastLineAt = elapsedMs;
    // A reading with no bytes yet, such as the first call at 0, shows the headline alone.
    if (received <= 0) {
        return headline;
    }
    return headline + QLatin1Char(' ') +
           (known ? DataSize::progressText(received, total) : DataSize::byteText(received));
}

std::function<void(qint64, qint64)>
RuntimeDownloadReport::listener(std::function<void(const QString&)> onLine) {
    auto report = std::make_shared<RuntimeDownloadReport>();
    auto clock = std::make_shared<QElapsedTimer>();
    return [report, clock, onLine = std::move(onLine)](qint64 received, qint64 total) {
        // The clock starts on the first progress call, so `elapsedMs` counts from then.
        if (!clock->isValid()) {
            clock->start();
        }
        if (const std::optional<QString> line = report->update(received, total, clock->elapsed())) {
            onLine(*line);
        }
    };
}
