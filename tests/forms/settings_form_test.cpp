/*
 * Drives the API key settings form through its widgets, found by object name, against the
 * preferences singleton, and checks what the form shows and what a save stores. The fixture opens
 * a form and waits until it is no longer busy. Every save goes through a helper that requires one
 * more close and no cancel. Table-driven tests reset the callback counters and store their
 * starting keys for each case, because one fixture serves all of a test's cases. The key-request
 * subclass adds a fake hosting service and recorded browser opens, and needs a ready credential
 * store; the last test runs the binary again in a child process to see the form without one.
 */
#include "base/style.h"
#include "base/theme.h"
#include "form_test_support.h"
#include "services/key_request_service.h"
#include "services/preferences_service.h"
#include "services/web_publication_service.h"
#include "support/credential_store_check.h"
#include "support/fake_hosting_service.h"
#include "widgets/forms/approval_dialog.h"
#include "widgets/forms/settings_form.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <chrono>
#include <memory>

namespace {

using ApiKeys = PreferencesService::ApiKeys;

class SettingsFormTest : public ::testing::Test {
protected:
    // Builds the form on the preferences singleton with the fixture's close and cancel callbacks,
    // moving in the optional banner and prefilled service. The not-busy check uses EXPECT, not
    // ASSERT, because gtest's ASSERT macros can only be used in functions that return void.
    std::unique_ptr<SettingsForm> openForm(std::optional<QString> banner = std::nullopt,
                                           std::optional<QString> prefilled = std::nullopt) {
        auto form =
            std::make_unique<SettingsForm>(PreferencesService::instance(), callbacks.onClosed(),
                                           callbacks.onCancel(), std::move(banner), std::move(prefilled));
        showForm(form.get());
        EXPECT_TRUE(waitUntil([&] { return !form->isBusy(); }));
        return form;
    }

    // Blocks on the coroutine setter so the keys are in place before a form is opened and reads
    // them.
    static void store(const ApiKeys& keys) {
        QCoro::waitFor(PreferencesService::instance().setApiKeys(keys));
    }
    // Reads back through the same service, so comparisons see what a newly opened form would load.
    static ApiKeys stored() { return QCoro::waitFor(PreferencesService::instance().getApiKeys()); }

    // The list is looked up again on every call, so helpers stay correct after rows are added,
    // removed or reordered.
    static CardList* rows(const SettingsForm& form) { return child<CardList>(&form, "apiKeyList"); }
    static QLineEdit* field(const SettingsForm& form, int row, const char* name) {
        return child<QLineEdit>(rows(form)->cardAt(row), QString::fromLatin1(name));
    }
    // Service texts in card order, so a comparison checks both which rows exist and where they
    // are.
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
    // Types into the last card, which relies on Add appending at the end; an empty string types
    // nothing and leaves that field blank.
    static void addRow(SettingsForm& form, const QString& service, const QString& key) {
        click(&form, "addApiKeyButton");
        const int last = rows(form)->count() - 1;
        QTest::keyClicks(field(form, last, "serviceField"), service);
        QTest::keyClicks(field(form, last, "apiKeyField"), key);
    }
    // Presses Save and waits for the form to close itself.
    void save(const SettingsForm& form) {
        // Counting from the closes before the click makes the check relative, whatever closes
        // happened earlier in the fixture.
        const int before = callbacks.closes;
        click(&form, "saveButton");
        ASSERT_TRUE(waitUntil([&] { return callbacks.closes == before + 1; }));
        EXPECT_EQ(callbacks.cancels, 0) << "a save is not a cancel: a launch waiting for a key resumes";
    }

    TempHome home;
    // Counts closes and cancels; tests with several cases reset it with callbacks = {} so that
    // save() sees only its own close.
    FormCallbacks callbacks;
};

TEST_F(SettingsFormTest, APrefilledServiceGetsAHighlightedRow) {
    struct Case {
        const char* label;
        const char* prefilled;
        QStringList rows;
        int highlighted;
    };
    // In the first case new.example has no stored key, so a third row is appended for it and index
    // 2 is highlighted; in the second case b.example's existing row at index 1 is highlighted and
    // no row is added.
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
        // The same two keys are stored in each case, so the second case does not depend on what
        // the first case's save left behind.
        store({{"a.example", "key-a"}, {"b.example", "key-b"}});
        const QString banner =
            QStringLiteral("You need an API key for ") + c.prefilled + " to upload projects.";
        auto form = openForm(banner, QString::fromLatin1(c.prefilled));
        EXPECT_EQ(child<QLabel>(form.get(), "informationBoxText")->text(), banner);
        EXPECT_EQ(services(*form), c.rows);
        // Every row is compared with row == highlighted, so exactly one card may be highlighted.
        for (int row = 0; row < rows(*form)->count(); ++row) {
            EXPECT_EQ(rows(*form)->cardAt(row)->isHighlighted(), row == c.highlighted) << row;
        }
        // Straight to the key that is asked for.
        EXPECT_TRUE(field(*form, c.highlighted, "apiKeyField")->hasFocus());

        // Saving without typing the key stores nothing for the new service.
        save(*form);
        // In the first case the appended new.example row has an empty key, so the save leaves it
        // out, as WhatASaveStores also expects for keyless rows.
        EXPECT_EQ(stored(), (ApiKeys{{"a.example", "key-a"}, {"b.example", "key-b"}}));
    }
}

// An open form takes the other colours when the desktop switches between light and dark, as the rest of the
// window does.
TEST_F(SettingsFormTest, AnOpenFormFollowsALightDarkSwitch) {
    store({{"s.example", "key"}});
    const std::unique_ptr<SettingsForm> form = openForm("You need an API key", "s.example");
    // The guard puts the light theme back even when an ASSERT ends the test early, so later tests
    // do not start with dark colours.
    const auto restore = qScopeGuard([] { Theme::apply(Theme::Brightness::light); });
    auto* header = child<QWidget>(form.get(), "formHeader");
    // The label is found by its text; the loop does not break, so the last label with that text is
    // used.
    QLabel* serviceLabel = nullptr;
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (label->text() == "Service Domain") {
            serviceLabel = label;
        }
    }
    ASSERT_NE(serviceLabel, nullptr);

    // Both directions are checked: a switch to dark, then back to light.
    for (const Theme::Brightness brightness : {Theme::Brightness::dark, Theme::Brightness::light}) {
        SCOPED_TRACE(brightness == Theme::Brightness::dark ? "dark" : "light");
        Theme::apply(brightness);
        const Theme expected = Theme::load(brightness);
        EXPECT_EQ(form->palette().color(QPalette::Window), expected.colour(ColourRole::surface));
        // Samples a painted pixel of the header, at its middle column and two pixels down, so the
        // test checks what is drawn and not only the palette.
        EXPECT_EQ(header->grab().toImage().pixelColor(header->width() / 2, 2),
                  expected.colour(ColourRole::primaryContainer));
        EXPECT_EQ(serviceLabel->palette().color(QPalette::WindowText),
                  expected.colour(ColourRole::onSurfaceVariant));
        // Row 0 is s.example, the only stored and the prefilled service, so this is the
        // highlighted card.
        const QWidget* card = rows(*form)->cardAt(0);
        // The prefilled service's card is highlighted: its border is the primary colour of the new theme.
        EXPECT_TRUE(card->styleSheet().contains(Style::css(expected.colour(ColourRole::primary))))
            << card->styleSheet().toStdString();
    }
}

TEST_F(SettingsFormTest, KeysAreMasked) {
    store({{"a.example", "key-a"}});
    auto form = openForm();
    QLineEdit* key = field(*form, 0, "apiKeyField");
    EXPECT_EQ(key->text(), QStringLiteral("key-a"));
    // Five bullet characters (U+2022), one per letter of key-a: the field keeps the real text but
    // echoes it masked.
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
    // In the first case s.example is typed in rows 0 and 2; the save keeps it at position 0 with
    // the key "two", and t.example stays second.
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
             // Removing row 0 moves b.example to index 0, so the retype changes b's key; its
             // spaces are kept as typed.
             QTest::mouseClick(child<QToolButton>(rows(form)->cardAt(0), "removeButton"), Qt::LeftButton);
             retype(field(form, 0, "apiKeyField"), " spaced ");
         },
         {{"b.example", " spaced "}}},
        {"the first of three dragged below the third goes last",
         {{"a.example", "1"}, {"b.example", "2"}, {"c.example", "3"}},
         [](SettingsForm& form) {
             CardList* list = rows(form);
             // Dropping at two pixels above the third card's bottom edge puts the first card after
             // it: a, b, c becomes b, c, a.
             dropCard(list, list->cardAt(0), list->cardAt(2)->geometry().bottom() - 2);
         },
         {{"b.example", "2"}, {"c.example", "3"}, {"a.example", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        callbacks = {};
        // Each case starts from its own keys; the first case stores an empty set.
        store(c.before);
        auto form = openForm();
        c.edit(*form);
        save(*form);
        EXPECT_EQ(stored(), c.after);
    }
}

TEST_F(SettingsFormTest, CancelAndCloseKeepTheStoredKeys) {
    const ApiKeys keys{{"a.example", "key-a"}, {"b.example", "key-b"}};
    // Both the Cancel button and the window's close button must take the cancel path.
    for (const char* closing : {"cancelButton", "closeButton"}) {
        SCOPED_TRACE(closing);
        callbacks = {};
        store(keys);
        auto form = openForm();
        // A changed key, a removed row and an added row are all made before closing, and none of
        // them may reach the store.
        retype(field(*form, 0, "apiKeyField"), "changed");
        QTest::mouseClick(child<QToolButton>(rows(*form)->cardAt(1), "removeButton"), Qt::LeftButton);
        addRow(*form, "c.example", "key-c");
        click(form.get(), closing);
        EXPECT_EQ(callbacks.cancels, 1);
        EXPECT_EQ(callbacks.closes, 0);
        // Closing leaves no save running behind the form.
        EXPECT_FALSE(form->isBusy());
        EXPECT_EQ(stored(), keys);
    }
}

TEST_F(SettingsFormTest, EnterInAKeySavesAndEnterInAServiceMovesOn) {
    auto form = openForm();
    // This test stores nothing in its fresh fixture, so the form opens on the empty state.
    EXPECT_TRUE(child<QWidget>(form.get(), "emptyState")->isVisible());
    EXPECT_EQ(child<QLabel>(form.get(), "emptyStateText")->text(),
              QStringLiteral("No API keys yet. Click + to add one."));
    click(form.get(), "addApiKeyButton");
    // A new row puts the cursor in its service field first.
    EXPECT_TRUE(field(*form, 0, "serviceField")->hasFocus());
    QTest::keyClicks(field(*form, 0, "serviceField"), "a.example");
    // Return in the service field only moves focus on; closes stay 0 because nothing is saved.
    QTest::keyClick(field(*form, 0, "serviceField"), Qt::Key_Return);
    ASSERT_TRUE(field(*form, 0, "apiKeyField")->hasFocus());
    EXPECT_EQ(callbacks.closes, 0);
    QTest::keyClicks(field(*form, 0, "apiKeyField"), "key-a");
    // Return in the key field saves, which closes the form and stores the row.
    QTest::keyClick(field(*form, 0, "apiKeyField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return callbacks.closes == 1; }));
    EXPECT_EQ(stored(), (ApiKeys{{"a.example", "key-a"}}));
}

TEST_F(SettingsFormTest, ManageApiKeysOpensTheServicesPage) {
    // Called before the fake service is built, so the form's requests in this process accept it.
    FakeHostingService::trustInProcess();
    FakeHostingService service;
    OpenedUrls opened;
    auto form = openForm();
    click(form.get(), "addApiKeyButton");
    auto* manage = child<QToolButton>(rows(*form)->cardAt(0), "manageKeysButton");
    // The manage button stays hidden while the new row's service field is empty.
    EXPECT_FALSE(manage->isVisible()) << "no service, no page";

    QTest::keyClicks(field(*form, 0, "serviceField"), service.service());
    ASSERT_TRUE(manage->isVisible());
    QTest::mouseClick(manage, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !opened.urls.isEmpty(); }));
    // The page opened is the service's origin followed by /account/keys.
    EXPECT_EQ(opened.urls, QList<QUrl>{QUrl(service.origin() + "/account/keys")});

    // A service that does not answer: its message, without the "Exception: " label.
    retype(field(*form, 0, "serviceField"), "127.0.0.1:1");
    QTest::mouseClick(manage, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackbarText(form.get()).isEmpty(); }));
    EXPECT_EQ(snackbarText(form.get()),
              QStringLiteral("Service 127.0.0.1:1 does not support Master Vorn's protocol"));
    // The failed lookup opens no page, so the one URL from before is still the only one.
    EXPECT_EQ(opened.urls.size(), 1);

    // A bucket's keys come from no service: no service buttons, and the field says how its keys are written.
    auto* request = child<QToolButton>(rows(*form)->cardAt(0), "requestKeyButton");
    retype(field(*form, 0, "serviceField"), "s3://site-bucket?region=eu-west-1");
    EXPECT_FALSE(manage->isVisible());
    EXPECT_FALSE(request->isVisible());
    EXPECT_EQ(field(*form, 0, "apiKeyField")->placeholderText(), QStringLiteral("ACCESS_KEY_ID:SECRET"));
    // Typing a plain domain again brings the manage button and the usual placeholder back.
    retype(field(*form, 0, "serviceField"), "publish.example");
    EXPECT_TRUE(manage->isVisible());
    EXPECT_EQ(field(*form, 0, "apiKeyField")->placeholderText(), QStringLiteral("Enter API key"));
}

// Request API Key against the fake service, with a real credential store behind the form.
class SettingsKeyRequestTest : public SettingsFormTest {
protected:
    // Runs once before the suite's tests, so every test's fake server is accepted.
    static void SetUpTestSuite() { FakeHostingService::trustInProcess(); }
    // A failed ASSERT in SetUp skips the test body, so no test runs without a working credential
    // store.
    void SetUp() override { ASSERT_TRUE(credentialStoreReady()); }

    // The form with `keys` stored; its key requests wait briefly between polls.
    std::unique_ptr<SettingsForm> openWith(const ApiKeys& keys) {
        using namespace std::chrono_literals;
        store(keys);
        auto form = openForm();
        // The 20 s request and poll bounds outlast every wait in these tests; 20 ms between
        // retries and 30 poll attempts keep a retrying poll quick.
        form->keyRequestService().setLimits(
            {.request = 20s, .poll = 20s, .retryDelay = 20ms, .pollAttempts = 30});
        return form;
    }
    static QToolButton* requestButton(const SettingsForm& form, int row) {
        return child<QToolButton>(rows(form)->cardAt(row), "requestKeyButton");
    }
    static bool spinning(const SettingsForm& form, int row) {
        return child<QWidget>(rows(form)->cardAt(row), "requestingIndicator")->isVisible();
    }
    // Returns the first visible approval dialog, or null when none is shown, so tests can wait for
    // one to open or close.
    static ApprovalDialog* dialog(const SettingsForm& form) {
        for (auto* found : form.findChildren<ApprovalDialog*>()) {
            if (found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }
    // Presses the row's Request API Key and waits until its poll waits for approval at the service.
    void request(const SettingsForm& form, int row) {
        QTest::mouseClick(requestButton(form, row), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return dialog(form) != nullptr; }));
        // Waiting for an open poll at the server makes sure a later approval is answered by the
        // poll that is already waiting.
        ASSERT_TRUE(waitUntil([&] { return server.openKeyPolls() == 1; }));
    }
    // Reads the same snackbar label as snackbarText, but gives its text only while it is visible
    // and an empty string otherwise.
    static QString primaryBar(const SettingsForm& form) {
        const auto* label = form.findChild<QLabel*>(QStringLiteral("snackbarText"));
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }

    FakeHostingService server;
    OpenedUrls browser;
};

TEST_F(SettingsKeyRequestTest, TheApprovedKeyFillsTheRowAndIsStoredOnlyOnSave) {
    // The fake service's row is in the middle, so keys on both sides show that only row 1 changes.
    const ApiKeys before{{"a.example", "key-a"}, {server.service(), "old-key"}, {"c.example", "key-c"}};
    auto form = openWith(before);
    EXPECT_TRUE(requestButton(*form, 1)->isVisible());
    EXPECT_FALSE(spinning(*form, 1));

    request(*form, 1);
    const QString approvalUrl = server.approvalUrl(server.lastKeyRequestId());
    // The approval page is opened in the browser and its URL is also copied to the clipboard.
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(approvalUrl)});
    EXPECT_EQ(QApplication::clipboard()->text(), approvalUrl);
    // While the user approves, the row shows that its key is on the way and cannot be asked for twice.
    EXPECT_FALSE(requestButton(*form, 1)->isEnabled());
    EXPECT_TRUE(spinning(*form, 1));
    // Only the requesting row is locked; row 0 can still start its own request.
    EXPECT_TRUE(requestButton(*form, 0)->isEnabled());

    server.approveKeyRequest(server.lastKeyRequestId(), "key-from-browser");
    ASSERT_TRUE(waitUntil([&] { return field(*form, 1, "apiKeyField")->text() == "key-from-browser"; }));
    EXPECT_EQ(dialog(*form), nullptr);
    EXPECT_EQ(primaryBar(*form), "API key received successfully!");
    EXPECT_TRUE(waitUntil([&] { return requestButton(*form, 1)->isEnabled(); }));
    EXPECT_FALSE(spinning(*form, 1));
    EXPECT_EQ(field(*form, 0, "apiKeyField")->text(), "key-a");
    EXPECT_EQ(field(*form, 2, "apiKeyField")->text(), "key-c");
    EXPECT_EQ(stored(), before) << "a received key waits for Save";

    save(*form);
    EXPECT_EQ(
        stored(),
        (ApiKeys{{"a.example", "key-a"}, {server.service(), "key-from-browser"}, {"c.example", "key-c"}}));
    // The key is in the credential store; the preferences file holds the services only.
    const QByteArray file = readFileBytes(PreferencesService::instance().storeLocation());
    // The store location is read as raw bytes: the service domain must be there, while no key text
    // may be.
    EXPECT_TRUE(file.contains(server.service().toUtf8())) << file.toStdString();
    for (const char* key : {"key-from-browser", "key-a", "key-c"}) {
        EXPECT_FALSE(file.contains(key)) << key;
    }
}

TEST_F(SettingsKeyRequestTest, AnExpiredRequestEndsAtOnceWithItsMessage) {
    auto form = openWith({{server.service(), "old-key"}});
    // The fake server answers the first poll with 404.
    server.setKeyPollStatuses({404});
    QTest::mouseClick(requestButton(*form, 0), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !snackbarText(form.get()).isEmpty(); }));
    EXPECT_EQ(snackbarText(form.get()), "Key request not found or expired");
    EXPECT_EQ(server.keyPollCount(), 1) << "a 404 is not polled again";
    EXPECT_EQ(dialog(*form), nullptr);
    EXPECT_TRUE(requestButton(*form, 0)->isEnabled());
    EXPECT_EQ(field(*form, 0, "apiKeyField")->text(), "old-key");
}

TEST_F(SettingsKeyRequestTest, CancelAbortsThePollWithoutAMessage) {
    auto form = openWith({{server.service(), "old-key"}});
    request(*form, 0);
    // Cancelling in the approval dialog must end the poll.
    QTest::mouseClick(child<QPushButton>(dialog(*form), "approvalCancel"), Qt::LeftButton);
    // The poll's connection closes now, not when the poll's limit runs out.
    EXPECT_TRUE(waitUntil([&] { return server.openKeyPolls() == 0; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return requestButton(*form, 0)->isEnabled(); }, 3000));
    EXPECT_EQ(dialog(*form), nullptr);
    (void)waitUntil([] { return false; }, 200); // a message bar would have appeared by now
    EXPECT_EQ(snackbarText(form.get()), "");
    EXPECT_EQ(primaryBar(*form), "");
    EXPECT_EQ(server.keyPollCount(), 1);

    // Approval after the cancel brings nothing into the row.
    server.approveKeyRequest(server.lastKeyRequestId(), "too-late");
    (void)waitUntil([] { return false; }, 200);
    EXPECT_EQ(field(*form, 0, "apiKeyField")->text(), "old-key");
    // The warning box is looked up with findChild and dereferenced directly, so it has to exist
    // even when hidden.
    EXPECT_FALSE(form->findChild<QWidget*>("warningBox")->isVisible())
        << "with a credential store there is nothing to warn about";
}

// Without a credential store the form must say where saved keys go. The probe's answer is fixed for the
// process once asked, so the test runs itself again in a process without a session bus.
TEST(SettingsFormWithoutCredentialStore, SaysPlainlyThatKeysAreKeptUnprotected) {
    // Set only in the child process, so this marks the run that performs the real test.
    const char* inside = "VORN_TEST_WITHOUT_CREDENTIAL_STORE";
    if (!qEnvironmentVariableIsSet(inside)) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(inside), "1");
        // With the display variables removed, the child uses the offscreen platform so widgets can
        // still be created.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The child runs only this suite, through gtest's filter.
        process.start(QCoreApplication::applicationFilePath(),
                      {"--gtest_filter=SettingsFormWithoutCredentialStore.*"});
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        // An exit code of 0 would also come from a run in which no test matched, so the output
        // must report one passed test.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    TempHome home;
    PreferencesService& preferences = PreferencesService::instance();
    int closes = 0;
    // The cancel callback fails the test, and saves are counted through closes.
    SettingsForm form(
        preferences, [&closes] { ++closes; }, [] { ADD_FAILURE() << "a save is no cancel"; });
    showForm(&form);
    ASSERT_TRUE(waitUntil([&] { return !form.isBusy(); }, 30000));
    // Without a credential store the warning box is shown.
    auto* notice = child<QWidget>(&form, "warningBox");
    EXPECT_TRUE(notice->isVisible());
    const QString text = child<QLabel>(&form, "warningBoxText")->text();
    EXPECT_EQ(text, "No system credential store is available, so API keys will be kept unprotected in the "
                    "preferences file (" +
                        preferences.storeLocation() + ").");

    // Only then are keys kept there.
    QTest::mouseClick(child<QAbstractButton>(&form, "addApiKeyButton"), Qt::LeftButton);
    auto* card = child<CardList>(&form, "apiKeyList")->cardAt(0);
    QTest::keyClicks(child<QLineEdit>(card, "serviceField"), "a.example");
    QTest::keyClicks(child<QLineEdit>(card, "apiKeyField"), "key-in-the-clear");
    QTest::mouseClick(child<QAbstractButton>(&form, "saveButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    // The typed key appears in plain text in the preferences file.
    EXPECT_TRUE(readFileBytes(preferences.storeLocation()).contains("key-in-the-clear"));
}

} // namespace
