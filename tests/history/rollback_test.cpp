// Roll backs: an earlier launch published again from what the service still holds, or refused plainly.

#include "history_test_support.h"

#include <QDir>

namespace {

// The exact refusal a roll back gives when the service has dropped the bundle; the second test
// expects it both on the history entry and as the last step's message.
const QString noLongerHeld =
    QStringLiteral("The service no longer holds this launch; rebuild and launch instead");

} // namespace

// Publishes twice, keeps the first launch's published folder aside, then rolls back to the first
// entry and expects that folder again with no part or bundle request sent.
TEST_F(HistoryTest, ARollBackToABundleTheServiceHoldsPublishesItWithoutUploading) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>first</h1>");
    home.writeFile(QStringLiteral("site/old.html"), "only in the first launch");
    const Project project = makeProject(QStringLiteral("site"));
    const LaunchHistoryEntry first = publishAndRecord(project);
    ASSERT_TRUE(first.success);
    const QString firstCopy = path(QStringLiteral("first-copy"));
    // Moving the published folder away keeps a snapshot of the first launch, so the roll back can
    // be compared with it after the second launch has published over the site.
    ASSERT_TRUE(QDir().rename(server->publishedFolder(siteDomain), firstCopy));

    QFile::remove(path(QStringLiteral("site/old.html")));
    home.writeFile(QStringLiteral("site/index.html"), "<h1>second</h1>");
    const LaunchHistoryEntry second = publishAndRecord(project);
    ASSERT_TRUE(second.success);
    // Against the first launch, index.html differs and old.html is gone: one changed, one removed.
    EXPECT_EQ(second.changed, 1);
    EXPECT_EQ(second.removed, 1);
    // Request counts after the second launch; the roll back must leave both unchanged.
    const int partUploads = server->requestCount(QStringLiteral("/api/0/missing"));
    const int bundleUploads = server->requestCount(QStringLiteral("/api/0/bundle"));

    LaunchRecord record;
    // Given the first entry, the run is a roll back to it, as its kind below confirms.
    const LaunchHistoryEntry rollback = publishAndRecord(project, record, first);
    EXPECT_TRUE(rollback.success) << record.last().message.value_or(QString()).toStdString();
    // Three steps only: with the bundle still held, no upload step runs between suggesting and
    // finalizing.
    EXPECT_EQ(record.titles(),
              QStringList({"Discovering protocol", "Suggesting bundle", "Finalizing launch"}));
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), partUploads);
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/bundle")), bundleUploads);
    EXPECT_EQ(treeDifferences(firstCopy, server->publishedFolder(siteDomain)), QStringList());
    EXPECT_EQ(server->violations(), QStringList());

    // The roll back is an entry of its own, publishing the first launch's files.
    EXPECT_EQ(rollback.kind, LaunchHistoryEntry::Kind::rollback);
    EXPECT_EQ(rollback.rolledBackFrom, first.id);
    EXPECT_EQ(rollback.bundleHash, first.bundleHash);
    EXPECT_EQ(rollback.fileCount, first.fileCount);
    EXPECT_EQ(rollback.partsUploaded, 0);
    EXPECT_EQ(rollback.bytesSent, 0);
    // Counted against the second launch: index.html changes back and old.html returns, so one
    // changed and one added.
    EXPECT_EQ(rollback.changed, 1);
    EXPECT_EQ(rollback.added, 1);
    EXPECT_EQ(history->filesBlocking(rollback.id), history->filesBlocking(first.id));
    const QList<LaunchHistoryEntry> entries = history->entriesBlocking(keyOf(project));
    // First launch, second launch and roll back, newest first.
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.first().id, rollback.id);
}

TEST_F(HistoryTest, ARollBackToABundleTheServiceLacksChangesNothingAndSaysSo) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>first</h1>");
    const Project project = makeProject(QStringLiteral("site"));
    const LaunchHistoryEntry first = publishAndRecord(project);
    home.writeFile(QStringLiteral("site/index.html"), "<h1>second</h1>");
    const LaunchHistoryEntry second = publishAndRecord(project);
    ASSERT_TRUE(first.success && second.success);
    ASSERT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());

    // The service now lacks the first bundle; the counts taken here mark where the roll back's own
    // requests begin.
    server->forgetBundle(first.bundleHash);
    const int finalized = server->finalizedCount();
    const int requests = server->requests().size();

    LaunchRecord record;
    const LaunchHistoryEntry rollback = publishAndRecord(project, record, first);
    EXPECT_FALSE(rollback.success);
    EXPECT_EQ(rollback.kind, LaunchHistoryEntry::Kind::rollback);
    EXPECT_EQ(rollback.failedStep, "Suggesting bundle");
    EXPECT_EQ(rollback.failureMessage, noLongerHeld);
    EXPECT_EQ(record.last().message, noLongerHeld);
    // Only the discovery and the suggestion went out: nothing uploaded, nothing finalized.
    QStringList paths;
    // Collects only the paths requested since the snapshot taken before the roll back.
    for (qsizetype i = requests; i < server->requests().size(); ++i) {
        paths.append(server->requests()[i].path);
    }
    EXPECT_EQ(paths, QStringList({"/.well-known/web-publication-protocol", "/api/0/suggest"}));
    EXPECT_EQ(server->finalizedCount(), finalized);
    // The site still matches the second launch, which is the project folder as it stands.
    EXPECT_EQ(treeDifferences(project.path(), server->publishedFolder(siteDomain)), QStringList());
}

TEST_F(HistoryTest, ARollBackAsksForATeamAsALaunchDoes) {
    server->setDomainTeam(siteDomain, QStringLiteral("t1"));
    server->setTeams(apiKey, {Team{QStringLiteral("t1"), QStringLiteral("Alpha")}});
    home.writeFile(QStringLiteral("site/index.html"), "team site");
    const Project project = makeProject(QStringLiteral("site"));
    int asked = 0;
    const LaunchService::TeamSelectionCallback chooseAlpha =
        [&asked](TeamListResponse) -> QCoro::Task<TeamSelectionResult> {
        ++asked;
        co_return TeamSelected{QStringLiteral("t1")};
    };
    const Site& site = project.sites().first();
    LaunchFigures figures;
    // The figures callback keeps the launch's figures, whose bundle hash the roll back then
    // targets.
    const LaunchResult launched = runTask(startJob(launcher->launch(project, site), apiKey, {}, chooseAlpha,
                                                   [&figures](const LaunchFigures& f) { figures = f; }));
    ASSERT_TRUE(launched.success);
    ASSERT_EQ(figures.bundleHash.size(), 32);

    const LaunchResult rolledBack =
        runTask(startJob(launcher->rollBack(project, site, figures.bundleHash), apiKey, {}, chooseAlpha));
    EXPECT_TRUE(rolledBack.success);
    // The team callback runs once for the launch and once more for the roll back.
    EXPECT_EQ(asked, 2);
    // Both runs reached finalizing.
    EXPECT_EQ(server->finalizedCount(), 2);
}
