/*
 * Tests PreferencesService storage of projects, API keys and the parent directory in the native
 * QSettings store under "MasterVorn"/"master-vorn". storeRaw and readRaw bypass the service to
 * plant damaged values or inspect exactly what was written. After each raw write, resetStore is
 * called so the service reads the store again instead of using what it already holds. Each test
 * opens a TempHome first.
 */
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/temp_home.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The service is one shared instance across every test, so state it holds carries over unless
// resetStore is called.
PreferencesService& prefs() {
    return PreferencesService::instance();
}

// Writes a raw value under a key, as another version of the app (or a damaged file) might have left it.
void storeRaw(const QString& key, const QString& value) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                       QStringLiteral("master-vorn"));
    settings.setValue(key, value);
    // Syncs first so the value is on disk before resetStore makes the service read it.
    settings.sync();
    prefs().resetStore();
}

QString readRaw(const QString& key) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                       QStringLiteral("master-vorn"));
    return settings.value(key).toString();
}

} // namespace

// With nothing stored, a missing key gives nullopt rather than an empty string, and the folder
// falls back to documentsFolder.
TEST(Preferences, FreshStoreReadsAsEmpty) {
    TempHome home;
    EXPECT_TRUE(QCoro::waitFor(prefs().getProjects()).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(prefs().getApiKeys()).empty());
    EXPECT_FALSE(QCoro::waitFor(prefs().getApiKey(QStringLiteral("svc"))).has_value());
    EXPECT_EQ(QCoro::waitFor(prefs().getParentDirectory()), PreferencesService::documentsFolder());
}

TEST(Preferences, ProjectsRoundTripAndBadValuesReadAsEmptyWithoutBeingTouched) {
    TempHome home;
    QCoro::waitFor(prefs().saveProjects({Project(QStringLiteral("A"), QStringLiteral("/a")),
                                         Project(QStringLiteral("B"), QStringLiteral("/b"))}));
    // Projects are stored as compact JSON, an array of objects holding name then path.
    EXPECT_EQ(readRaw(QStringLiteral("projects")), R"([{"name":"A","path":"/a"},{"name":"B","path":"/b"}])");
    const QList<Project> loaded = QCoro::waitFor(prefs().getProjects());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[1].name(), "B");
    EXPECT_EQ(loaded[1].path(), "/b");

    // An entry missing "path", text that is not JSON, and an object in place of an array each read
    // as an empty list. The raw value is left unchanged, so reading never overwrites it.
    for (const QString& bad : {QStringLiteral(R"([{"name":"A","path":"/a"},{"name":"B"}])"),
                               QStringLiteral("not json"), QStringLiteral(R"({"name":"A"})")}) {
        storeRaw(QStringLiteral("projects"), bad);
        EXPECT_TRUE(QCoro::waitFor(prefs().getProjects()).isEmpty()) << bad.toStdString();
        EXPECT_EQ(readRaw(QStringLiteral("projects")), bad);
    }

    // An empty list is stored as "[]", not by removing the key.
    QCoro::waitFor(prefs().saveProjects({}));
    EXPECT_EQ(readRaw(QStringLiteral("projects")), "[]");
    EXPECT_TRUE(QCoro::waitFor(prefs().getProjects()).isEmpty());
}

TEST(Preferences, ApiKeysKeepOrderAndMatchExactly) {
    // Requires a working credential store; setApiKeys here passes no KeyPlace.
    ASSERT_TRUE(credentialStoreReady());
    TempHome home;
    const PreferencesService::ApiKeys keys = {{QStringLiteral("zeta.example"), QStringLiteral("k1")},
                                              {QStringLiteral("alpha.example"), QStringLiteral("k2")}};
    QCoro::waitFor(prefs().setApiKeys(keys));
    // Insertion order is kept: zeta stays before alpha, so keys are not sorted.
    EXPECT_EQ(QCoro::waitFor(prefs().getApiKeys()), keys);
    EXPECT_EQ(QCoro::waitFor(prefs().getApiKey(QStringLiteral("alpha.example"))), QStringLiteral("k2"));
    // Lookup is exact: a different case or a trailing slash finds nothing.
    EXPECT_FALSE(QCoro::waitFor(prefs().getApiKey(QStringLiteral("Alpha.example"))).has_value());
    EXPECT_FALSE(QCoro::waitFor(prefs().getApiKey(QStringLiteral("alpha.example/"))).has_value());

    // A number value is read as its text ("5"); a top-level array gives no keys at all.
    storeRaw(QStringLiteral("api_keys"), QStringLiteral(R"({"a": 5, "b": "x"})"));
    const PreferencesService::ApiKeys converted = {{QStringLiteral("a"), QStringLiteral("5")},
                                                   {QStringLiteral("b"), QStringLiteral("x")}};
    EXPECT_EQ(QCoro::waitFor(prefs().getApiKeys()), converted);
    storeRaw(QStringLiteral("api_keys"), QStringLiteral("[1]"));
    EXPECT_TRUE(QCoro::waitFor(prefs().getApiKeys()).empty());
}

TEST(Preferences, ParentDirectoryFallsBackToDocuments) {
    TempHome home;
    QCoro::waitFor(prefs().setParentDirectory(QStringLiteral("/somewhere")));
    EXPECT_EQ(QCoro::waitFor(prefs().getParentDirectory()), "/somewhere");
    // Setting an empty string does not store it as a folder; the documents folder comes back.
    QCoro::waitFor(prefs().setParentDirectory(QString()));
    EXPECT_EQ(QCoro::waitFor(prefs().getParentDirectory()), PreferencesService::documentsFolder());
}

// A key kept in the preferences file: the file is its owner's alone, from its first byte on.
TEST(Preferences, TheFileHoldingAKeyInClearIsReadableByItsOwnerOnly) {
    struct Case {
        const char* what;
        bool fileExistsBefore;
    };
    // Covers both the file's first creation and a file that already exists, left world-readable by
    // the chmod to 0644.
    for (const Case& c : {Case{"a new file", false}, Case{"a file written before without a key", true}}) {
        SCOPED_TRACE(c.what);
        TempHome home;
        prefs().resetStore();
        if (c.fileExistsBefore) {
            QCoro::waitFor(prefs().setParentDirectory(QStringLiteral("/sites")));
            ASSERT_EQ(::chmod(QFile::encodeName(prefs().storeLocation()).constData(), 0644), 0);
        }
        QCoro::waitFor(prefs().setApiKey(QStringLiteral("svc.example"), QStringLiteral("clear-key"),
                                         PreferencesService::KeyPlace::preferencesFile));
        // Reset so the checks read what reached the disk, not what the service holds.
        prefs().resetStore();
        EXPECT_EQ(readRaw(QStringLiteral("api_keys")), R"({"svc.example":"clear-key"})");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(prefs().storeLocation()).constData(), &info), 0);
        // Only the permission bits are compared: owner read and write, nothing for group or
        // others.
        EXPECT_EQ(info.st_mode & 0777, 0600);
        if (c.fileExistsBefore) {
            // Rewriting the file to hold the key keeps the earlier settings.
            EXPECT_EQ(QCoro::waitFor(prefs().getParentDirectory()), QStringLiteral("/sites"));
        }
    }
}
