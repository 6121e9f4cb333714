#include "form_test_support.h"
#include "services/preferences_service.h"
#include "services/web_publication_service.h"
#include "support/fake_hosting_service.h"
#include "widgets/forms/settings_form.h"

#include <QPushButton>
#include <QToolButton>
#include <memory>

namespace {

using ApiKeys = PreferencesService::ApiKeys;

class SettingsFormTest : public ::testing::Test {
protected:
    std::unique_ptr<SettingsForm> openForm(std::optional<QString> banner = std::nullopt,
                                           std::optional<QString> prefilled = std::nullopt) {
        auto form = std::make_unique<SettingsForm>(PreferencesService::instance(), callbacks.onCancel(),
                                                   std::move(banner), std::move(prefilled));
        showForm(form.get());
        EXPECT_TRUE(waitUntil([&] { return !form->isBusy(); }));
        return form;
    }

    static void store(const ApiKeys& keys) {
        QCoro::waitFor(PreferencesService::instance().setApiKeys(keys));
    }
    static ApiKeys stored() { return QCoro::waitFor(PreferencesService::instance().getApiKeys()); }

    static CardList* rows(const SettingsForm& form) { return child<CardList>(&form, "apiKeyList"); }
    static QLineEdit* field(const SettingsForm& form, int row, const char* name) {
        return child<QLineEdit>(rows(form)->cardAt(row), QString::fromLatin1(name));
    }
    static QStringList services(const SettingsForm& form) {
        QStringList texts;
        for (int row = 0; row < rows(form)->count(); ++row) {
            texts << field(form, row, "serviceField")->text();
        }
        return texts;
    }
    static void click(const QObject* root, const char* name) {
        QTest::mouseClick(child<QAbstractButton>(root, QString::fromLatin1(name)), Qt::LeftButton);
    }
    static void addRow(SettingsForm& form, const QString& service, const QString& key) {
        click(&form, "addApiKeyButton");
        const int last = rows(form)->count() - 1;
        QTest::keyClicks(field(form, last, "serviceField"), service);
        QTest::keyClicks(field(form, last, "apiKeyField"), key);
    }
    // Presses Save and waits for the form to close itself.
    void save(const SettingsForm& form) {
        const int before = callbacks.cancels;
        click(&form, "saveButton");
        ASSERT_TRUE(waitUntil([&] { return callbacks.cancels == before + 1; }));
    }

    TempHome home;
    FormCallbacks callbacks; // onCancel stands for onClose
};

TEST_F(SettingsFormTest, APrefilledServiceGetsAHighlightedRow) {
    struct Case {
        const char* label;
        const char* prefilled;
        QStringList rows;
        int highlighted;
    };
    const Case cases[] = {
        {"service without a key: a row is added at the end",
         "new.example",
         {"a.example", "b.example", "new.example"},
         2},
        {"service with a key: its row is highlighted", "b.example", {"a.example", "b.example"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        callbacks = {};
        store({{"a.example", "key-a"}, {"b.example", "key-b"}});
        const QString banner =
            QStringLiteral("You need an API key for ") + c.prefilled + " to upload projects.";
        auto form = openForm(banner, QString::fromLatin1(c.prefilled));
        EXPECT_EQ(child<QLabel>(form.get(), "informationBoxText")->text(), banner);
        EXPECT_EQ(services(*form), c.rows);
        for (int row = 0; row < rows(*form)->count(); ++row) {
            EXPECT_EQ(rows(*form)->cardAt(row)->isHighlighted(), row == c.highlighted) << row;
        }
        // Straight to the key that is asked for.
        EXPECT_TRUE(field(*form, c.highlighted, "apiKeyField")->hasFocus());

        // Saving without typing the key stores nothing for the new service.
        save(*form);
        EXPECT_EQ(stored(), (ApiKeys{{"a.example", "key-a"}, {"b.example", "key-b"}}));
    }
}

TEST_F(SettingsFormTest, KeysAreMasked) {
    store({{"a.example", "key-a"}});
    auto form = openForm();
    QLineEdit* key = field(*form, 0, "apiKeyField");
    EXPECT_EQ(key->text(), QStringLiteral("key-a"));
    EXPECT_EQ(key->displayText(), QString(5, QChar(0x2022)));
    EXPECT_EQ(key->placeholderText(), QStringLiteral("Enter API key"));
}

TEST_F(SettingsFormTest, WhatASaveStores) {
    struct Case {
        const char* label;
        ApiKeys before;
        std::function<void(SettingsForm&)> edit;
        ApiKeys after;
    };
    const Case cases[] = {
        {"same service twice: the later key wins at the first one's place",
         {},
         [](SettingsForm& form) {
             addRow(form, "s.example", "one");
             addRow(form, "t.example", "x");
             addRow(form, "s.example", "two");
         },
         {{"s.example", "two"}, {"t.example", "x"}}},
        {"rows without a service or without a key are not stored",
         {{"a.example", "key-a"}},
         [](SettingsForm& form) {
             addRow(form, "no-key.example", "");
             addRow(form, "", "key-without-service");
         },
         {{"a.example", "key-a"}}},
        {"keys are taken as typed, a removed row is gone",
         {{"a.example", "key-a"}, {"b.example", "key-b"}},
         [](SettingsForm& form) {
             QTest::mouseClick(child<QToolButton>(rows(form)->cardAt(0), "removeButton"), Qt::LeftButton);
             retype(field(form, 0, "apiKeyField"), " spaced ");
         },
         {{"b.example", " spaced "}}},
        {"the first of three dragged below the third goes last",
         {{"a.example", "1"}, {"b.example", "2"}, {"c.example", "3"}},
         [](SettingsForm& form) {
             CardList* list = rows(form);
             dropCard(list, list->cardAt(0), list->cardAt(2)->geometry().bottom() - 2);
         },
         {{"b.example", "2"}, {"c.example", "3"}, {"a.example", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        callbacks = {};
        store(c.before);
        auto form = openForm();
        c.edit(*form);
        save(*form);
        EXPECT_EQ(stored(), c.after);
    }
}

TEST_F(SettingsFormTest, CancelAndCloseKeepTheStoredKeys) {
    const ApiKeys keys{{"a.example", "key-a"}, {"b.example", "key-b"}};
    for (const char* closing : {"cancelButton", "closeButton"}) {
        SCOPED_TRACE(closing);
        callbacks = {};
        store(keys);
        auto form = openForm();
        retype(field(*form, 0, "apiKeyField"), "changed");
        QTest::mouseClick(child<QToolButton>(rows(*form)->cardAt(1), "removeButton"), Qt::LeftButton);
        addRow(*form, "c.example", "key-c");
        click(form.get(), closing);
        EXPECT_EQ(callbacks.cancels, 1);
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(stored(), keys);
    }
}

TEST_F(SettingsFormTest, EnterInAKeySavesAndEnterInAServiceMovesOn) {
    auto form = openForm();
    EXPECT_TRUE(child<QWidget>(form.get(), "emptyState")->isVisible());
    EXPECT_EQ(child<QLabel>(form.get(), "emptyStateText")->text(),
              QStringLiteral("No API keys yet. Click + to add one."));
    click(form.get(), "addApiKeyButton");
    EXPECT_TRUE(field(*form, 0, "serviceField")->hasFocus());
    QTest::keyClicks(field(*form, 0, "serviceField"), "a.example");
    QTest::keyClick(field(*form, 0, "serviceField"), Qt::Key_Return);
    ASSERT_TRUE(field(*form, 0, "apiKeyField")->hasFocus());
    EXPECT_EQ(callbacks.cancels, 0);
    QTest::keyClicks(field(*form, 0, "apiKeyField"), "key-a");
    QTest::keyClick(field(*form, 0, "apiKeyField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return callbacks.cancels == 1; }));
    EXPECT_EQ(stored(), (ApiKeys{{"a.example", "key-a"}}));
}

TEST_F(SettingsFormTest, ManageApiKeysOpensTheServicesPage) {
    FakeHostingService::trustInProcess();
    FakeHostingService service;
    OpenedUrls opened;
    auto form = openForm();
    click(form.get(), "addApiKeyButton");
    auto* manage = child<QToolButton>(rows(*form)->cardAt(0), "manageKeysButton");
    EXPECT_FALSE(manage->isVisible()) << "no service, no page";

    QTest::keyClicks(field(*form, 0, "serviceField"), service.service());
    ASSERT_TRUE(manage->isVisible());
    QTest::mouseClick(manage, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(service.origin() + "/account/keys")});

    // A service that does not answer: its message, without the "Exception: " label.
    retype(field(*form, 0, "serviceField"), "127.0.0.1:1");
    QTest::mouseClick(manage, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackbarText(form.get()).isEmpty(); }));
    EXPECT_EQ(snackbarText(form.get()),
              QStringLiteral("Service 127.0.0.1:1 does not support Master Vorn's protocol"));
    EXPECT_EQ(opened.urls.size(), 1);
}

} // namespace
