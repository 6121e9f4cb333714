/*
 * Checks the three DataSize formatters against tables. Progress text writes both counts in the
 * unit of the total. The integer fraction is clamped and must not overflow. Limit text uses the
 * largest binary unit that divides the size evenly.
 */
#include "utils/data_size.h"

#include <gtest/gtest.h>
#include <limits>

TEST(DataSize, ProgressTextUsesTheUnitOfTheTotalForBothCounts) {
    struct Row {
        qint64 done;
        qint64 total;
        const char* text;
    };
    // Both counts use the total's unit, so 400 B of 1.5 MB shows as "0.0 MB". done is clamped to
    // 0..total, so 60 MB reads "48.0" and -5 reads "0.0".
    const Row rows[] = {
        {512, 900, "512 B of 900 B"},
        {0, 48'000'000, "0.0 MB of 48.0 MB"},
        {12'400'000, 48'000'000, "12.4 MB of 48.0 MB"},
        {400, 1'500'000, "0.0 MB of 1.5 MB"},
        {999, 1'000, "1.0 kB of 1.0 kB"},
        {2'500'000'000, 10'737'418'240, "2.5 GB of 10.7 GB"},
        {60'000'000, 48'000'000, "48.0 MB of 48.0 MB"}, // more than the total reads as all of it
        {-5, 48'000'000, "0.0 MB of 48.0 MB"},
        {0, 0, "0 B of 0 B"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DataSize::progressText(row.done, row.total), QString::fromLatin1(row.text));
    }
}

TEST(DataSize, FractionIsClampedAndDoesNotOverflow) {
    // done * scale is far beyond 64 bits here.
    EXPECT_EQ(DataSize::fraction(1'000'000'000'000'000'000, 4'000'000'000'000'000'000, 1000), 250);
    constexpr qint64 huge = std::numeric_limits<qint64>::max();
    EXPECT_EQ(DataSize::fraction(huge, huge, 1000), 1000);
    // Results truncate: 25/100 of 30 is 7.5, giving 7. done above the total gives the full scale,
    // negative done gives 0, and a zero total gives 0.
    EXPECT_EQ(DataSize::fraction(25, 100, 30), 7);
    EXPECT_EQ(DataSize::fraction(200, 100, 30), 30);
    EXPECT_EQ(DataSize::fraction(-1, 100, 30), 0);
    EXPECT_EQ(DataSize::fraction(5, 0, 30), 0);
}

TEST(DataSize, LimitTextNamesTheLargestWholeBinaryUnit) {
    struct Row {
        qint64 bytes;
        const char* text;
    };
    // 1536 KiB is 1.5 MiB, not a whole MiB, so it stays in KiB. 1025 is not a whole KiB, so it
    // stays in bytes.
    const Row rows[] = {
        {64LL << 20, "64 MiB"},     {4096, "4 KiB"},    {1LL << 30, "1 GiB"}, {3LL << 30, "3 GiB"},
        {1536LL << 10, "1536 KiB"}, {100, "100 bytes"}, {1025, "1025 bytes"}, {0, "0 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DataSize::limitText(row.bytes), QString::fromLatin1(row.text));
    }
}
