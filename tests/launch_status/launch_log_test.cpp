// A step's log: kept lines up to the limit, the rest counted, and copies that share their lines instead of
// copying them at every appended line.

#include "models/launch_step.h"

#include <gtest/gtest.h>

TEST(LaunchLog, KeepsTheFirstAndTheLastLinesAndCountsTheRest) {
    struct Case {
        const char* what;
        qsizetype appended;
        qsizetype kept;
        qsizetype tail;
        QString note;
    };
    const qsizetype limit = LaunchLog::shownLimit;
    const qsizetype tailLimit = LaunchLog::tailLimit;
    const Case cases[] = {
        {"none", 0, 0, 0, QString()},
        {"a few", 3, 3, 0, QString()},
        {"exactly the limit", limit, limit, 0, QString()},
        {"one past the limit", limit + 1, limit, 1, QString()},
        {"a tail's worth past the limit", limit + tailLimit, limit, tailLimit, QString()},
        {"many past the limit", 40 * limit, limit, tailLimit,
         QStringLiteral("… and %1 more (%2 lines in all)").arg(39 * limit - tailLimit).arg(40 * limit)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchStep step;
        for (qsizetype i = 0; i < c.appended; ++i) {
            step = step.addLog(QString::number(i));
        }
        EXPECT_EQ(step.logs.totalCount(), c.appended);
        EXPECT_EQ(step.logs.isEmpty(), c.appended == 0);
        ASSERT_EQ(step.logs.size(), c.kept);
        ASSERT_EQ(step.logs.tailLines().size(), c.tail);
        EXPECT_EQ(step.logs.omittedCount(), c.appended - c.kept - c.tail);
        for (qsizetype i = 0; i < c.kept; ++i) {
            ASSERT_EQ(step.logs[i], QString::number(i));
        }
        // The last lines are the very last ones appended: how the step ended is never lost.
        for (qsizetype i = 0; i < c.tail; ++i) {
            ASSERT_EQ(step.logs.tailLines()[i], QString::number(c.appended - c.tail + i));
        }
        EXPECT_EQ(step.logs.omissionNote(), c.note);
        // A view shows the first lines, the note, then the last lines.
        const QStringList shown = step.logs.shownLines();
        EXPECT_EQ(shown.size(), c.kept + c.tail + (c.note.isEmpty() ? 0 : 1));
        if (c.appended > 0) {
            EXPECT_EQ(shown.last(), QString::number(c.appended - 1));
        }
        // The same lines appended at once give the same log.
        QStringList lines;
        for (qsizetype i = 0; i < c.appended; ++i) {
            lines.append(QString::number(i));
        }
        EXPECT_EQ(LaunchStep().addLogs(lines).logs, step.logs);
    }
}

TEST(LaunchLog, CopiesShareTheirLinesAndEachKeepsSeeingItsOwn) {
    // Every older value is kept, as the views keep them: appending to the newest must not copy.
    QList<LaunchStep> values{LaunchStep().addLog(QStringLiteral("0"))};
    for (int i = 1; i < 5000; ++i) {
        values.append(values.last().addLog(QString::number(i)));
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        const LaunchLog& log = values[i].logs;
        ASSERT_TRUE(log.sharesLinesWith(values.last().logs)) << i;
        ASSERT_EQ(log.totalCount(), i + 1);
        ASSERT_EQ(log.size(), std::min<qsizetype>(i + 1, LaunchLog::shownLimit));
        ASSERT_EQ(log[log.size() - 1], QString::number(log.size() - 1));
    }

    // Two histories from one value: the second takes lines of its own and neither sees the other's line.
    const LaunchStep base = LaunchStep().addLogs({QStringLiteral("a"), QStringLiteral("b")});
    const LaunchStep left = base.addLog(QStringLiteral("left"));
    const LaunchStep right = base.addLog(QStringLiteral("right"));
    EXPECT_EQ(base.logs, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(left.logs, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("left")}));
    EXPECT_EQ(right.logs, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("right")}));
    EXPECT_TRUE(left.logs.sharesLinesWith(base.logs));
    EXPECT_FALSE(right.logs.sharesLinesWith(base.logs));
    EXPECT_NE(left.logs, right.logs);
}
