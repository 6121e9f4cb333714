#include "hub_fixture.h"
#include "support/pending_task.h"

#include <QElapsedTimer>
#include <QSaveFile>

TEST_F(HubTest, ReorderFollowsListViewIndexes) {
    struct Case {
        int from;
        int to;
        QStringList expected;
        bool notifies;
    };
    const std::vector<Case> cases = {
        {0, 2, {"B", "A", "C"}, true},
        {0, 3, {"B", "C", "A"}, true},
        {2, 0, {"C", "A", "B"}, true},
        {1, 2, {"A", "B", "C"}, false},
    };
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString b = makeProject("b", R"({"name": "B"})");
    const QString c = makeProject("c", R"({"name": "C"})");
    for (const Case& testCase : cases) {
        store({a, b, c});
        ProjectProvider& provider = startHub();
        store({a}); // marks the stored list: a reorder that moves nothing must leave it alone
        QSignalSpy spy(&provider, &ProjectProvider::changed);
        QCoro::waitFor(provider.reorderProjects(testCase.from, testCase.to));
        EXPECT_EQ(names(), testCase.expected) << testCase.from << "->" << testCase.to;
        EXPECT_EQ(spy.count(), testCase.notifies ? 1 : 0);
        QStringList order;
        for (const QString& name : testCase.expected) {
            order << QDir(home.path()).filePath(name.toLower());
        }
        EXPECT_EQ(storedPaths(), testCase.notifies ? order : QStringList{a});
    }
}

TEST_F(HubTest, LeftPaneWidthIsClamped) {
    ProjectProvider& provider = startHub();
    struct Case {
        double wanted;
        double window;
        double expected;
    };
    for (const Case& c :
         std::vector<Case>{{1000, 1200, 592}, {250, 1200, 300}, {500, 900, 300}, {450, 1200, 450}}) {
        provider.setLeftPaneWidth(c.wanted, c.window);
        EXPECT_EQ(provider.leftPaneWidth(), c.expected) << c.wanted << " in " << c.window;
    }
}

TEST_F(HubTest, AddProjectPutsItFirstOnceAndStoresIt) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString b = makeProject("b", R"({"name": "B"})");
    store({a});
    ProjectProvider& provider = startHub();
    provider.showCreationForm();

    const Project imported = runTask(ProjectService().reloadProject(Project("b", b))).value();
    auto first = provider.addProject(imported);
    auto second = provider.addProject(imported); // already importing: ignored
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(provider.addProject(imported)); // already listed: ignored
    EXPECT_EQ(names(), (QStringList{"B", "A"}));
    EXPECT_FALSE(std::holds_alternative<PaneMode::CreatingProject>(provider.rightPaneMode()));
    EXPECT_TRUE(provider.importingPaths().isEmpty());
    EXPECT_TRUE(provider.importErrors().empty());
    EXPECT_EQ(storedPaths(), (QStringList{b, a}));

    // The new project is watched like the loaded ones.
    home.writeFile("b/package.json", R"({"name": "B2"})");
    EXPECT_TRUE(waitUntil([&] { return names().first() == "B2"; }));
}

TEST_F(HubTest, RetryAndDismissOfFailedLoads) {
    const QString good = makeProject("good", R"({"name": "Good"})");
    const QString broken = makeProject("broken", R"({"name": )");
    const QString gone = QDir(home.path()).filePath("gone");
    store({good, broken, gone});
    ProjectProvider& provider = startHub();
    ASSERT_EQ(provider.importErrors().size(), 2u);
    EXPECT_TRUE(provider.importErrors()[0].second.startsWith("Invalid JSON format: "));

    // Still broken: the error is replaced by the retry's.
    QCoro::waitFor(provider.retryImportProject(broken));
    ASSERT_EQ(provider.importErrors().size(), 2u);
    EXPECT_EQ(provider.importErrors()[1].first, broken);
    EXPECT_TRUE(provider.importErrors()[1].second.startsWith("Failed to reload: Invalid JSON format: "));

    // Mended: the project comes first, the row goes, the stored list is not rewritten.
    home.writeFile("broken/package.json", R"({"name": "Mended"})");
    QCoro::waitFor(provider.retryImportProject(broken));
    EXPECT_EQ(names(), (QStringList{"Mended", "Good"}));
    ASSERT_EQ(provider.importErrors().size(), 1u);
    EXPECT_TRUE(provider.importingPaths().isEmpty());
    EXPECT_EQ(storedPaths(), (QStringList{good, broken, gone}));

    // A path with no stored entry.
    QCoro::waitFor(provider.retryImportProject(QDir(home.path()).filePath("never")));
    EXPECT_TRUE(provider.importErrors().back().second.startsWith("Retry failed: "));

    // Dismissed, then restarted: neither the folder nor an error row.
    provider.dismissImportError(gone);
    EXPECT_TRUE(waitUntil([&] { return !storedPaths().contains(gone); }));
    hub.reset();
    ProjectProvider& restarted = startHub();
    EXPECT_TRUE(restarted.importErrors().empty());
    EXPECT_EQ(names(), (QStringList{"Good", "Mended"}));
}

TEST_F(HubTest, AFolderThatFailedToLoadStaysStoredAcrossOtherSaves) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString c = makeProject("c", R"({"name": "C"})");
    const QString away = QDir(home.path()).filePath("away"); // a drive that is not there today
    store({a, away});
    ProjectProvider& provider = startHub();
    ASSERT_EQ(provider.importErrors().size(), 1u);

    const Project imported = runTask(ProjectService().reloadProject(Project("c", c))).value();
    QCoro::waitFor(provider.addProject(imported));
    QCoro::waitFor(provider.reorderProjects(0, 2));
    EXPECT_EQ(storedPaths(), (QStringList{a, c, away}));

    // Back the next day: the folder loads again.
    makeProject("away", R"({"name": "Away"})");
    hub.reset();
    startHub();
    EXPECT_EQ(names(), (QStringList{"A", "C", "Away"}));
}

TEST_F(HubTest, RightPaneModesExcludeEachOther) {
    const QString a = makeProject("a", R"({"name": "A", "vorn": {"sites": {"s": {}}}})");
    store({a});
    ProjectProvider& provider = startHub();
    const Project project = provider.projects().first();

    provider.selectLaunch(project.sites().first());
    provider.showProjectConfiguration(project);
    EXPECT_FALSE(provider.selectedSite().has_value());
    EXPECT_TRUE(std::holds_alternative<PaneMode::ConfiguringProject>(provider.rightPaneMode()));
    provider.showLaunchCreation(project);
    EXPECT_FALSE(std::holds_alternative<PaneMode::ConfiguringProject>(provider.rightPaneMode()));
    provider.showCreationForm();
    EXPECT_FALSE(std::holds_alternative<PaneMode::AddingLaunchTarget>(provider.rightPaneMode()));
    EXPECT_TRUE(std::holds_alternative<PaneMode::CreatingProject>(provider.rightPaneMode()));
    provider.showSettings(QStringLiteral("banner"), QStringLiteral("svc"));
    EXPECT_FALSE(std::holds_alternative<PaneMode::CreatingProject>(provider.rightPaneMode()));
    EXPECT_EQ(provider.rightPaneMode(),
              RightPaneMode(PaneMode::Settings{QStringLiteral("banner"), QStringLiteral("svc")}));
    provider.selectLaunch(project.sites().first());
    EXPECT_FALSE(std::holds_alternative<PaneMode::Settings>(provider.rightPaneMode()));
    EXPECT_TRUE(provider.selectedSite().has_value());

    // Saving the configuration puts the re-read project in place and closes the form.
    provider.showProjectConfiguration(project);
    // (Built in memory: a rewrite on disk would let the folder watch reload the project meanwhile.)
    const Project reread = Project::fromPackageJson(project.path(), Json::parse(R"({"name": "A2"})"));
    QCoro::waitFor(provider.updateProjectAfterConfiguration(reread));
    EXPECT_FALSE(std::holds_alternative<PaneMode::ConfiguringProject>(provider.rightPaneMode()));
    EXPECT_TRUE(provider.projects().first().isSameObject(reread));
}

TEST_F(HubTest, TheNewestReadOfAPackageJsonWins) {
    // The first save is large, so decoding it takes long; the second is small and decoded in no time. Both
    // decode on workers, and the older one finishes last.
    const QString site = makeProject("site", R"({"name": "First"})");
    store({site});
    ProjectProvider& provider = startHub();
    QByteArray large = R"({"name": "Older", "filler": [0)";
    for (int i = 1; i < 40000; ++i) {
        large += ",{\"n\": " + QByteArray::number(i) + "}";
    }
    large += "]}";
    // How long the large read takes here (it varies a lot between builds).
    const QString copy = makeProject("copy", large);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(runTask(ProjectService().reloadProject(Project("copy", copy))).value().name(), "Older");
    const qint64 largeReadMs = clock.elapsed();

    // Saved the way editors save (a new file renamed over the old): each save is one change of a whole file.
    const auto save = [&](const QByteArray& content) {
        QSaveFile file(QDir(site).filePath("package.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        ASSERT_TRUE(file.commit());
    };
    save(large);
    QTest::qWait(100); // the change is seen and the large file read
    save(R"({"name": "Newest"})");
    ASSERT_TRUE(waitUntil([&] { return names() == QStringList{"Newest"}; }));
    // The older read finishing later must not put its content back.
    EXPECT_FALSE(waitUntil([&] { return names() != QStringList{"Newest"}; },
                           static_cast<int>(2 * largeReadMs + 1000)));
}

TEST_F(HubTest, WritesOfTheStoredListAreNeitherLostNorReordered) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString b = makeProject("b", R"({"name": "B"})");
    const QString c = makeProject("c", R"({"name": "C"})");
    const QString gone = QDir(home.path()).filePath("gone");
    store({a, b, gone});
    ProjectProvider& provider = startHub();
    ASSERT_EQ(provider.importErrors().size(), 1u);

    // A reorder, a dismissal (which reads the stored list and writes it back) and an import, started
    // together: each write must build on the one before it.
    const Project imported = runTask(ProjectService().reloadProject(Project("c", c))).value();
    auto reordering = provider.reorderProjects(0, 2);
    provider.dismissImportError(gone);
    auto adding = provider.addProject(imported);
    QCoro::waitFor(std::move(reordering));
    QCoro::waitFor(std::move(adding));
    EXPECT_EQ(names(), (QStringList{"C", "B", "A"}));
    QTest::qWait(300); // the dismissal is not awaited by anyone
    EXPECT_EQ(storedPaths().join(' '), (QStringList{c, b, a}).join(' '));
}
