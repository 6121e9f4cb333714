// An answer with tens of thousands of messages: the step keeps the first lines and counts the rest, the
// answer is one change of the step, and no change copies the lines reported before.

#include "launch_test_support.h"

TEST_F(LaunchTest, FortyThousandMessagesInOneAnswerAreOneChangeThatCopiesNoEarlierLine) {
    const QString suggesting = QStringLiteral("Suggesting bundle");
    constexpr qsizetype messageCount = 40000;
    QStringList infos;
    infos.reserve(messageCount);
    for (qsizetype i = 0; i < messageCount; ++i) {
        infos.append(QStringLiteral("note %1").arg(i));
    }
    server->setBehaviour(QStringLiteral("/api/0/suggest"),
                         {.warnings = {QStringLiteral("first")}, .infos = infos});
    home.writeFile(QStringLiteral("site/index.html"), "flood");
    const Project project = makeProject(QStringLiteral("site"));

    LaunchRecord record;
    ASSERT_TRUE(launch(project, record).success);
    const LaunchStep* step = record.step(suggesting);
    ASSERT_NE(step, nullptr);
    // "Server responded: 200", the warning, then the infos.
    const qsizetype lineCount = 2 + messageCount;
    EXPECT_EQ(step->logs.totalCount(), lineCount);
    ASSERT_EQ(step->logs.size(), LaunchLog::shownLimit);
    EXPECT_EQ(step->logs.omittedCount(), lineCount - LaunchLog::shownLimit - LaunchLog::tailLimit);
    EXPECT_EQ(step->logs.tailLines().last(), QStringLiteral("ℹ️  note %1").arg(messageCount - 1));
    EXPECT_EQ(step->logs[0], QStringLiteral("Server responded: 200"));
    EXPECT_EQ(step->logs[1], QStringLiteral("⚠️  first"));
    EXPECT_EQ(step->logs[2], QStringLiteral("ℹ️  note 0"));
    EXPECT_EQ(step->logs[LaunchLog::shownLimit - 1],
              QStringLiteral("ℹ️  note %1").arg(LaunchLog::shownLimit - 3));
    EXPECT_EQ(step->logs.omissionNote(), QStringLiteral("… and %1 more (%2 lines in all)")
                                             .arg(lineCount - LaunchLog::shownLimit - LaunchLog::tailLimit)
                                             .arg(lineCount));

    QList<LaunchStep> changes;
    for (const LaunchStep& update : record.updates) {
        if (update.title == suggesting) {
            changes.append(update);
        }
    }
    // Started, the status line, the whole answer, completed: a handful, however many messages came.
    EXPECT_LE(changes.size(), 5);
    // Every value the views were given still reads its own lines from the one list: nothing was copied.
    for (const LaunchStep& change : changes) {
        if (!change.logs.isEmpty()) {
            EXPECT_TRUE(change.logs.sharesLinesWith(step->logs)) << change.logs.size();
        }
    }
}
