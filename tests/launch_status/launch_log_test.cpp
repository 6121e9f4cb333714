// A step's log: kept lines up to the limit, the rest counted, and copies that share their lines instead of
// copying them at every appended line.

#include "models/launch_step.h"

#include <gtest/gtest.h>

TEST(LaunchLog, KeepsTheFirstLinesAndCountsTheRest) {
    struct Case {
        const char* what;
        qsizetype appended;
        qsizetype kept;
        QString note;
    };
    const qsizetype limit = LaunchLog::shownLimit;
    const Case cases[] = {
        {"none", 0, 0, QString()},
        {"a few", 3, 3, QString()},
        {"exactly the limit", limit, limit, QString()},
        {"one past the limit", limit + 1, limit,
         QStringLiteral("… and 1 more (%1 lines in all)").arg(limit + 1)},
        {"many past the limit", 40 * limit, limit,
         QStringLiteral("… and %1 more (%2 lines in all)").arg(39 * limit).arg(40 * limit)},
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
        EXPECT_EQ(step.logs.omittedCount(), c.appended - c.kept);
        for (qsizetype i = 0; i < c.kept; ++i) {
            ASSERT_EQ(step.logs[i], QString::number(i));
        }
        EXPECT_EQ(step.logs.omissionNote(), c.note);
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
