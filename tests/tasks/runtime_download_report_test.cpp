/*
 * Checks which progress lines RuntimeDownloadReport emits during a runtime download. Each test
 * feeds a list of received bytes, totals and elapsed times through one fresh report via linesFor,
 * then compares the lines it chose to return against the expected ones. The cases cover the
 * headline, steps by tenths of the total, the timed fallback on slow links, unknown sizes and a
 * late start. The last test bounds the line count over many small reads.
 */
#include "services/runtime_download_report.h"

#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

// One update call: bytes so far, total size (-1 in these cases when the size is unknown), and
// milliseconds since the download began.
struct Progress {
    qint64 received;
    qint64 total;
    qint64 elapsedMs;
};

QStringList linesFor(const QList<Progress>& updates) {
    RuntimeDownloadReport report;
    QStringList lines;
    for (const Progress& update : updates) {
        // A call that returns no value adds nothing, so lines keeps only the emitted text, in the
        // order it was emitted.
        if (const std::optional<QString> line =
                report.update(update.received, update.total, update.elapsedMs)) {
            lines.append(*line);
        }
    }
    return lines;
}

} // namespace

TEST(RuntimeDownloadReport, SaysWhatIsDownloadedThenAFewLinesOfProgress) {
    constexpr qint64 mb = 1'000'000;
    struct Case {
        const char* name;
        QList<Progress> updates;
        QStringList lines;
    };
    // In the first case, 4.5 MB of 40 MB is still in the same tenth as 4.0 MB and gives no line,
    // while 12.3 MB has passed a tenth and does.
    const Case cases[] = {
        {"a tenth at a time, a skipped tenth once, and the end",
         {{0, -1, 0},
          {1 * mb, 40 * mb, 100},
          {4 * mb, 40 * mb, 200},
          {4'500'000, 40 * mb, 300},
          {12'300'000, 40 * mb, 400},
          {40 * mb, 40 * mb, 500}},
         {QStringLiteral("Downloading Bun 1.3.2…"),
          QStringLiteral("Downloading Bun 1.3.2… 4.0 MB of 40.0 MB"),
          QStringLiteral("Downloading Bun 1.3.2… 12.3 MB of 40.0 MB"),
          QStringLiteral("Downloading Bun 1.3.2… 40.0 MB of 40.0 MB")}},
        {"a slow link gets a line every five seconds while bytes come, none while they do not",
         {{0, -1, 0},
          {100'000, 40 * mb, 4999},
          {200'000, 40 * mb, 5000},
          {200'000, 40 * mb, 12000},
          {300'000, 40 * mb, 12001}},
         {QStringLiteral("Downloading Bun 1.3.2…"),
          QStringLiteral("Downloading Bun 1.3.2… 0.2 MB of 40.0 MB"),
          QStringLiteral("Downloading Bun 1.3.2… 0.3 MB of 40.0 MB")}},
        {"an unknown size shows the bytes alone",
         {{0, -1, 0}, {3 * mb, -1, 1000}, {6 * mb, -1, 5000}},
         {QStringLiteral("Downloading Bun 1.3.2…"), QStringLiteral("Downloading Bun 1.3.2… 6.0 MB")}},
        {"a reader that joins late starts with the figures",
         {{20 * mb, 40 * mb, 0}, {21 * mb, 40 * mb, 10}},
         {QStringLiteral("Downloading Bun 1.3.2… 20.0 MB of 40.0 MB")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(linesFor(c.updates), c.lines);
    }
}

TEST(RuntimeDownloadReport, ANetworkReadIsNotALine) {
    // 40 MB in 64 KiB reads, one a millisecond: the headline, ten tenths and a line per quiet stretch.
    constexpr qint64 total = 40'000'000;
    QList<Progress> updates{{0, -1, 0}};
    qint64 elapsed = 0;
    for (qint64 received = 0; received < total;) {
        received = std::min(total, received + 65536);
        updates.append({received, total, ++elapsed});
    }
    const QStringList lines = linesFor(updates);
    // 40,000,000 bytes in 65,536-byte reads takes 611 reads, so elapsed ends at 611 ms, and the
    // bound allows one line per quietMs of that time on top of the headline, ten tenths and one
    // more.
    EXPECT_LE(lines.size(), 1 + 10 + elapsed / RuntimeDownloadReport::quietMs + 1);
    EXPECT_EQ(lines.last(), QStringLiteral("Downloading Bun 1.3.2… 40.0 MB of 40.0 MB"));
}
