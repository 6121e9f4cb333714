// API keys are secrets: they live in the system credential store (a real Secret Service under
// scripts/with-keyring), the preferences keep only the services in order, and plaintext keys of an older
// store move over on first read.

#include "base/app_config.h"
#include "launch/launch_test_support.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/temp_home.h"

#include <QSettings>
#include <qt6keychain/keychain.h>

namespace {

using ApiKeys = PreferencesService::ApiKeys;

// Shorthand for the process-wide PreferencesService instance that every test here reads and
// writes.
PreferencesService& prefs() {
    return PreferencesService::instance();
}

// What the credential store holds under `service`, read with QtKeychain directly (not through our code);
// "(none)" when there is no entry.
QString storedSecret(const QString& service) {
    // Reads through QtKeychain under the app's credential store service name, bypassing
    // PreferencesService, so the test sees what the store really holds.
    auto* job = new QKeychain::ReadPasswordJob(AppConfig::credentialStoreService());
    job->setKey(service);
    // "(unanswered)" stays if the job never reports back, which makes a timeout visible as a
    // distinct value in the failed assertion.
    QString result = QStringLiteral("(unanswered)");
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&](QKeychain::Job*) {
        // EntryNotFound becomes "(none)", any other error becomes "(error) " followed by the job's
        // message, and success gives the stored text.
        result = job->error() == QKeychain::EntryNotFound ? QStringLiteral("(none)")
                 : job->error() != QKeychain::NoError     ? QStringLiteral("(error) ") + job->errorString()
                                                          : job->textData();
        done = true;
    });
    job->start();
    // Waits with the event loop running until the finished callback has set the captured locals.
    EXPECT_TRUE(waitUntil([&]() { return done; }));
    return result;
}

// Wraps setApiKeys in a coroutine that returns bool, so two saves can be held as Pending tasks and
// started before either finishes.
QCoro::Task<bool> save(ApiKeys keys) {
    co_await prefs().setApiKeys(std::move(keys));
    co_return true;
}

class ApiKeyStorage : public ::testing::Test {
protected:
    // Every test here needs a working credential store; without one the test stops here rather
    // than failing on each secret read.
    void SetUp() override { ASSERT_TRUE(credentialStoreReady()); }

    // The "api_keys" value as stored, and the whole preferences file.
    static QString rawList() {
        // Opens the native settings under the same organisation and application names the app
        // uses, so it reads exactly what PreferencesService wrote.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                           QStringLiteral("master-vorn"));
        return settings.value(QStringLiteral("api_keys")).toString();
    }
    static QByteArray preferencesFile() { return readFileBytes(prefs().storeLocation()); }
    // Writes "api_keys" as an older version of the app left it.
    static void storeRawList(const QString& value) {
        {
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                               QStringLiteral("master-vorn"));
            settings.setValue(QStringLiteral("api_keys"), value);
        }
        prefs().resetStore();
    }
};

} // namespace

TEST_F(ApiKeyStorage, KeysGoToTheCredentialStoreAndThePreferencesKeepOnlyTheOrder) {
    const TempHome home;
    const ApiKeys keys = {{QStringLiteral("zeta.example"), QStringLiteral("secret-zeta")},
                          {QStringLiteral("alpha.example"), QStringLiteral("secret-alpha")}};
    EXPECT_TRUE(runTask(prefs().credentialStoreAvailable()));
    runTask(prefs().setApiKeys(keys));

    // The preferences keep each service in the given order, with an empty string in place of its
    // key; the secrets are only in the credential store.
    EXPECT_EQ(rawList(), R"({"zeta.example":"","alpha.example":""})");
    EXPECT_FALSE(preferencesFile().contains("secret-")) << preferencesFile().toStdString();
    EXPECT_EQ(storedSecret(QStringLiteral("zeta.example")), "secret-zeta");
    EXPECT_EQ(storedSecret(QStringLiteral("alpha.example")), "secret-alpha");

    // Reading back joins both sources: the order comes from the preferences and each key from the
    // store. A service that is not listed yields nullopt.
    EXPECT_EQ(runTask(prefs().getApiKeys()), keys);
    EXPECT_EQ(runTask(prefs().getApiKey(QStringLiteral("alpha.example"))), QStringLiteral("secret-alpha"));
    EXPECT_EQ(runTask(prefs().getApiKey(QStringLiteral("other.example"))), std::nullopt);
}

TEST_F(ApiKeyStorage, SavingRemovesTheKeysOfServicesNoLongerListed) {
    const TempHome home;
    runTask(prefs().setApiKeys({{QStringLiteral("a.example"), QStringLiteral("1")},
                                {QStringLiteral("b.example"), QStringLiteral("2")}}));
    // The same service twice: the later key wins, at the first one's place.
    runTask(prefs().setApiKeys({{QStringLiteral("b.example"), QStringLiteral("3")},
                                {QStringLiteral("c.example"), QStringLiteral("4")},
                                {QStringLiteral("b.example"), QStringLiteral("5")}}));

    // With b listed twice, b keeps the first position with its later key "5" and c follows; a is
    // no longer listed, so its store entry is gone.
    EXPECT_EQ(runTask(prefs().getApiKeys()), (ApiKeys{{QStringLiteral("b.example"), QStringLiteral("5")},
                                                      {QStringLiteral("c.example"), QStringLiteral("4")}}));
    EXPECT_EQ(storedSecret(QStringLiteral("a.example")), "(none)");

    // Saving an empty list removes every remaining entry, and reading back gives an empty list.
    runTask(prefs().setApiKeys({}));
    EXPECT_EQ(storedSecret(QStringLiteral("b.example")), "(none)");
    EXPECT_EQ(storedSecret(QStringLiteral("c.example")), "(none)");
    EXPECT_TRUE(runTask(prefs().getApiKeys()).empty());
}

TEST_F(ApiKeyStorage, OverlappingSavesLeaveNoKeyBehind) {
    const TempHome home;
    // Two saves started together run one after the other: the second removes what the first stored.
    Pending<bool> first(save({{QStringLiteral("first.example"), QStringLiteral("1")}}));
    Pending<bool> second(save({{QStringLiteral("second.example"), QStringLiteral("2")}}));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(rawList(), R"({"second.example":""})");
    EXPECT_EQ(storedSecret(QStringLiteral("first.example")), "(none)");
    EXPECT_EQ(storedSecret(QStringLiteral("second.example")), "2");
}

TEST_F(ApiKeyStorage, PlaintextKeysOfAnOlderStoreMoveIntoTheCredentialStoreOnFirstRead) {
    struct Case {
        const char* name;
        std::function<QString()> firstRead; // what the first read gives for "a.example"
    };
    const QList<Case> cases = {
        {"through getApiKeys",
         []() {
             const ApiKeys keys = runTask(prefs().getApiKeys());
             EXPECT_EQ(keys, (ApiKeys{{QStringLiteral("a.example"), QStringLiteral("old-secret")},
                                      {QStringLiteral("b.example"), QStringLiteral("5")}}));
             return keys.front().second;
         }},
        {"through getApiKey",
         []() {
             return runTask(prefs().getApiKey(QStringLiteral("a.example"))).value_or(QStringLiteral("-"));
         }},
    };
    // Each case gets its own TempHome and the same old-style list, so the move runs from scratch
    // on each read path.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempHome home;
        // In the older format the plaintext keys sat in the list itself, here with a number for b;
        // that number is read back as the key "5".
        storeRawList(QStringLiteral(R"({"a.example": "old-secret", "b.example": 5})"));

        EXPECT_EQ(c.firstRead(), "old-secret");
        // After the first read, whichever method made it, the list holds only empty values, the
        // plaintext is gone from the file and both keys are in the credential store.
        EXPECT_EQ(rawList(), R"({"a.example":"","b.example":""})");
        EXPECT_FALSE(preferencesFile().contains("old-secret"));
        EXPECT_EQ(storedSecret(QStringLiteral("a.example")), "old-secret");
        EXPECT_EQ(storedSecret(QStringLiteral("b.example")), "5");
        // Read again, now from the credential store.
        EXPECT_EQ(runTask(prefs().getApiKey(QStringLiteral("b.example"))), QStringLiteral("5"));
    }
}

TEST_F(ApiKeyStorage, AListedServiceWhoseKeyIsGoneFromTheStoreHasAnEmptyKey) {
    const TempHome home;
    // A listed service with no store entry reads as an empty key, not as absent: getApiKey returns
    // a value holding an empty QString.
    storeRawList(QStringLiteral(R"({"gone.example": ""})"));
    EXPECT_EQ(runTask(prefs().getApiKeys()), (ApiKeys{{QStringLiteral("gone.example"), QString()}}));
    EXPECT_EQ(runTask(prefs().getApiKey(QStringLiteral("gone.example"))), QString());
}
