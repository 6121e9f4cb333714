/*
 * Tests how ProjectProvider loads the project list that PreferencesService holds, how it follows
 * package.json edits on disk, and how MainApp disposes the provider when its window closes. Each
 * test first creates a TempHome, then writes project folders with makeProject and stores their
 * paths with storeProjects before it constructs a provider. Loading is asynchronous, so every
 * check on the provider first polls with waitUntil until isLoading turns false or the expected
 * name appears.
 */
#include "app/main_app.h"
#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Returns the folder's full path, which is the form storeProjects saves and the form importErrors
// reports back.
QString makeProject(const TempHome& home, const QString& name, const QByteArray& packageJson) {
    home.writeFile(name + QStringLiteral("/package.json"), packageJson);
    return QDir(home.path()).filePath(name);
}

// Each stored name is only the folder's last segment ("one"); the names the tests check ("One")
// can come only from reading package.json.
void storeProjects(const QStringList& paths) {
    QList<Project> projects;
    for (const QString& path : paths) {
        projects.append(Project(QDir(path).dirName(), path));
    }
    // Blocks until the save finishes, so a ProjectProvider built afterwards reads the whole list.
    QCoro::waitFor(PreferencesService::instance().saveProjects(projects));
}

} // namespace

// The second folder is deleted after the list is stored. The two survivors keep their stored
// order, and the failure is recorded as a (path, message) pair.
TEST(HubSpine, LoadsStoredProjectsAndRecordsFailures) {
    TempHome home;
    const QString first = makeProject(home, QStringLiteral("one"), R"({"name": "One"})");
    const QString second = makeProject(home, QStringLiteral("two"), R"({"name": "Two"})");
    const QString third = makeProject(home, QStringLiteral("three"), R"({"name": "Three"})");
    storeProjects({first, second, third});
    QDir(second).removeRecursively();

    ProjectProvider hub;
    // The provider loads in the background; waitUntil returns false if the condition never turns
    // true, and ASSERT stops the test there.
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    ASSERT_EQ(hub.projects().size(), 2);
    EXPECT_EQ(hub.projects()[0].name(), "One");
    EXPECT_EQ(hub.projects()[1].name(), "Three");
    ASSERT_EQ(hub.importErrors().size(), 1u);
    EXPECT_EQ(hub.importErrors()[0].first, second);
    EXPECT_EQ(hub.importErrors()[0].second, QStringLiteral("package.json not found at ") + second);
}

TEST(HubSpine, EmptyStoreLoadsNothing) {
    TempHome home;
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    EXPECT_TRUE(hub.projects().isEmpty());
    EXPECT_TRUE(hub.importErrors().empty());
}

TEST(HubSpine, FollowsOutsideEditsOfPackageJson) {
    TempHome home;
    const QString folder = makeProject(home, QStringLiteral("site"), R"({"name": "Before"})");
    storeProjects({folder});
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    ASSERT_EQ(hub.projects().size(), 1);
    const QString file = folder + QStringLiteral("/package.json");

    // An edit in place reloads.
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": "Edited", "scripts": {"build": "x"}})");
    // One task is expected: the build script. The file has no dependencies, so no install task
    // comes first.
    ASSERT_TRUE(waitUntil([&] { return hub.projects()[0].name() == "Edited"; }));
    EXPECT_EQ(hub.projects()[0].tasks().size(), 1);

    // Another file in the folder does not.
    QSignalSpy spy(&hub, &ProjectProvider::changed);
    // No signal may fire within 300 ms: only package.json itself is followed, not the rest of its
    // folder.
    home.writeFile(QStringLiteral("site/other.txt"), "x");
    QTest::qWait(300);
    EXPECT_EQ(spy.count(), 0);

    // Deleting changes nothing; recreating reloads.
    ASSERT_TRUE(QFile::remove(file));
    // While the file is missing, the last loaded project stays in place.
    QTest::qWait(300);
    EXPECT_EQ(hub.projects()[0].name(), "Edited");
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": "Recreated"})");
    ASSERT_TRUE(waitUntil([&] { return hub.projects()[0].name() == "Recreated"; }));

    // An editor that saves by writing a new file and renaming it over the old one is followed too.
    home.writeFile(QStringLiteral("site/package.json.tmp"), R"({"name": "Replaced"})");
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".tmp"), file));
    ASSERT_TRUE(waitUntil([&] { return hub.projects()[0].name() == "Replaced"; }));
    // A later in-place write must still reload, which shows the watch moved to the renamed-in
    // file.
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": "Again"})");
    ASSERT_TRUE(waitUntil([&] { return hub.projects()[0].name() == "Again"; }));

    // A half-written file keeps the last good project.
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": )");
    // Broken JSON fails to reload, and the provider keeps "Again" rather than clearing the
    // project.
    QTest::qWait(300);
    EXPECT_EQ(hub.projects()[0].name(), "Again");
}

// The first block never calls run, so no provider exists and the window closes at once. The second
// block closes the window during loading and expects the provider to be disposed.
TEST(MainAppLifecycle, ClosingTheWindowDisposesTheHubFirst) {
    TempHome home;
    {
        // Closed before any view read the hub: the window goes directly.
        MainApp app;
        QSignalSpy destroyed(&app, &MainApp::windowDestroyed);
        app.window()->close();
        EXPECT_EQ(destroyed.count(), 1);
        EXPECT_EQ(app.window(), nullptr);
        EXPECT_EQ(MainApp::currentProvider(), nullptr);
    }
    {
        // Closed while loading.
        MainApp app;
        app.run();
        ASSERT_NE(MainApp::currentProvider(), nullptr);
        auto* loading = app.window()->findChild<QLabel*>(QStringLiteral("loadingLabel"));
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(app.window()->windowTitle(), "Master Vorn 0.0.3");
        ProjectProvider* hub = MainApp::currentProvider();
        app.window()->close();
        EXPECT_TRUE(hub->isDisposed());
        EXPECT_EQ(app.window(), nullptr);
        // Processes events for 50 ms before app goes out of scope.
        QTest::qWait(50);
    }
}
