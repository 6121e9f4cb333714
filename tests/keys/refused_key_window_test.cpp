// A key that the credential store refuses (a locked keyring) on the settings form's Save: the window keeps it
// for the session, says how to store it, and stores it in the owner-only preferences file when the user
// confirms.

#include "forms/form_test_support.h"
#include "services/preferences_service.h"
#include "support/keyring_lock.h"
#include "widgets/forms/settings_form.h"
#include "widgets/keep_key_in_file_dialog.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

namespace {

// Read beside the service's own handle, which stays open: starting it afresh would forget the session's keys.
QString rawApiKeys() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                       QStringLiteral("master-vorn"));
    return settings.value(QStringLiteral("api_keys")).toString();
}

QStringList notices(const QWidget& form) {
    QStringList messages;
    for (const NoticeBox* box : form.findChildren<NoticeBox*>()) {
        messages << box->message();
    }
    return messages;
}

} // namespace

TEST(RefusedKeyInTheWindow, IsKeptForTheSessionAndStoredInTheFileOnlyWhenConfirmed) {
    const QString service = QStringLiteral("svc.example");
    const QString key = QStringLiteral("typed-while-locked");
    struct Case {
        const char* name;
        const char* button; // in the dialog that offers the preferences file
        bool inFile;
    };
    const Case cases[] = {{"confirmed", "keepKeyInFileButton", true}, {"declined", "cancelButton", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        PreferencesService& preferences = PreferencesService::instance();
        preferences.resetStore();
        FormCallbacks callbacks;
        const LockedKeyring keyring;
        ASSERT_TRUE(keyring.locked());

        SettingsForm form(preferences, callbacks.onClosed(), callbacks.onCancel());
        showForm(&form);
        ASSERT_TRUE(waitUntil([&] { return !form.isBusy(); }));
        QTest::mouseClick(child<QAbstractButton>(&form, QStringLiteral("addApiKeyButton")), Qt::LeftButton);
        auto* rows = child<CardList>(&form, QStringLiteral("apiKeyList"));
        QTest::keyClicks(child<QLineEdit>(rows->cardAt(0), QStringLiteral("serviceField")), service);
        QTest::keyClicks(child<QLineEdit>(rows->cardAt(0), QStringLiteral("apiKeyField")), key);
        QTest::mouseClick(child<QAbstractButton>(&form, QStringLiteral("saveButton")), Qt::LeftButton);

        KeepKeyInFileDialog* dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = form.findChild<KeepKeyInFileDialog*>();
            return dialog != nullptr && dialog->isVisible();
        }));
        // The form stays open and says how to store the key; the key works for this session already.
        EXPECT_EQ(callbacks.cancels + callbacks.closes, 0);
        const QString said = notices(form).join(QLatin1Char('\n'));
        EXPECT_TRUE(said.contains(QStringLiteral("kept for this session"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("Unlock your keyring"))) << said.toStdString();
        EXPECT_FALSE(said.contains(key));
        EXPECT_EQ(QCoro::waitFor(preferences.getApiKey(service)), key);
        EXPECT_EQ(rawApiKeys(), QString());

        QTest::mouseClick(child<QPushButton>(dialog, QString::fromLatin1(c.button)), Qt::LeftButton);
        if (c.inFile) {
            // Stored in the file, the save is done: the form closes as after any save.
            ASSERT_TRUE(waitUntil([&] { return callbacks.closes == 1; }));
            EXPECT_EQ(callbacks.cancels, 0);
            // Stored, it is no longer a session's key.
            EXPECT_EQ(preferences.sessionKey(service), std::nullopt);
            EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":"%2"})").arg(service, key));
            EXPECT_EQ(QFile(preferences.storeLocation()).permissions(),
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                          QFileDevice::WriteUser);

            // The choice holds for the session: the next save goes to the file without asking again.
            FormCallbacks again;
            SettingsForm next(preferences, again.onClosed(), again.onCancel());
            showForm(&next);
            ASSERT_TRUE(waitUntil([&] { return !next.isBusy(); }));
            auto* nextRows = child<CardList>(&next, QStringLiteral("apiKeyList"));
            QLineEdit* field = child<QLineEdit>(nextRows->cardAt(0), QStringLiteral("apiKeyField"));
            field->clear();
            QTest::keyClicks(field, QStringLiteral("changed-key"));
            QTest::mouseClick(child<QAbstractButton>(&next, QStringLiteral("saveButton")), Qt::LeftButton);
            ASSERT_TRUE(waitUntil([&] { return again.closes == 1; }));
            EXPECT_EQ(next.findChild<KeepKeyInFileDialog*>(), nullptr);
            EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":"changed-key"})").arg(service));
        } else {
            const QPointer<KeepKeyInFileDialog> declined(dialog);
            ASSERT_TRUE(waitUntil([&] { return !declined || !declined->isVisible(); }));
            EXPECT_EQ(callbacks.cancels + callbacks.closes, 0);
            EXPECT_EQ(rawApiKeys(), QString());
            EXPECT_EQ(preferences.sessionKey(service), key);
        }
        preferences.resetStore();
    }
}
