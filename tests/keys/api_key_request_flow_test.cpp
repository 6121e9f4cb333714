// The settings form's "Request API Key", driven as a person would: the approval dialog and what it shows,
// the browser and the clipboard, the key handed to the row, the message bars, and Cancel.

#include "base/style.h"
#include "base/theme.h"
#include "browser_recorder.h"
#include "keys_test_support.h"
#include "widgets/forms/api_key_request_flow.h"
#include "widgets/forms/approval_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

namespace {

// A window standing in for the settings form: the flow's dialog parent.
class RequestFlowTest : public KeyRequestTest {
protected:
    // Each test gets a fresh visible top-level widget, so the flow's dialogs and message bars
    // become its children and can be found with findChildren; waiting until it is exposed makes
    // the later grab and visibility checks meaningful.
    void SetUp() override {
        KeyRequestTest::SetUp();
        form = std::make_unique<QWidget>();
        form->resize(800, 600);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The flow is parented to the form, so it is destroyed with the form and needs no delete
        // in TearDown; NothingIsShownOnceTheFormIsGone relies on this.
        flow = new ApiKeyRequestFlow(keyRequests.get(), form.get());
        // The spies are created right after the flow, so every keyReceived and requestingChanged
        // emission is recorded from the first request on.
        received = std::make_unique<QSignalSpy>(flow, &ApiKeyRequestFlow::keyReceived);
        requesting = std::make_unique<QSignalSpy>(flow, &ApiKeyRequestFlow::requestingChanged);
    }
    // The spies watch the flow, which dies with the form, so they are dropped before the form; the
    // base tear-down runs last, after everything built on top of it.
    void TearDown() override {
        received.reset();
        requesting.reset();
        form.reset();
        KeyRequestTest::TearDown();
    }

    // Returns the first visible ApprovalDialog under the form, or nullptr; the tests read nullptr
    // as "the dialog is gone".
    [[nodiscard]] ApprovalDialog* dialog() const {
        // Closed dialogs wait for their deferred deletion meanwhile.
        for (auto* found : form->findChildren<ApprovalDialog*>()) {
            if (found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }
    // The text of the message bar on screen ("snackbar" on the primary colour, "errorSnackbar" on the error
    // colour), or "" when there is none.
    [[nodiscard]] QString bar(const QString& name) const {
        // Bars are found by the object name of their text label, e.g. "errorSnackbar" is looked up
        // as "errorSnackbarText"; a label counts only while its parent frame is visible, so a
        // hidden bar reads as "".
        for (auto* label : form->findChildren<QLabel*>(name + "Text")) {
            if (label->parentWidget()->isVisible()) {
                return label->text();
            }
        }
        return {};
    }
    // Starts the flow for the fake service's domain and waits until the dialog is visible, failing
    // the test if it never appears; the row is handed back later in keyReceived.
    void startRequest(int row = 0) {
        flow->requestApiKey(server->service(), row);
        ASSERT_TRUE(waitUntil([&]() { return dialog() != nullptr; }));
    }

    BrowserRecorder browser;
    std::unique_ptr<QWidget> form;
    ApiKeyRequestFlow* flow = nullptr; // a child of the form
    std::unique_ptr<QSignalSpy> received;
    std::unique_ptr<QSignalSpy> requesting;
};

} // namespace

TEST_F(RequestFlowTest, ApprovalPutsTheKeyIntoTheRowThatAskedForIt) {
    // Row 2 is used, not the default 0, so the test can show that keyReceived carries the asking
    // row back.
    startRequest(2);
    // The test expects the fake service's first request id to be "req-1"; the approval address
    // built from it is compared with the dialog, the clipboard and the opened browser.
    const QString approvalUrl = server->approvalUrl(QStringLiteral("req-1"));
    ApprovalDialog* shown = dialog();
    EXPECT_EQ(shown->windowTitle(), "Approve Key Request");
    ASSERT_NE(shown->findChild<QLabel*>("dialogTitle"), nullptr) << "the title is inside the dialog too";
    EXPECT_EQ(shown->findChild<QLabel*>("dialogTitle")->text(), "Approve Key Request");
    // Its own surface, the one every dialog of the window stands on, in whichever theme.
    EXPECT_EQ(shown->grab().toImage().pixelColor(3, 3), Style::colour(ColourRole::surfaceContainerHigh));
    EXPECT_TRUE(shown->isModal());
    EXPECT_EQ(shown->findChild<QLabel*>("approvalIntro")->text(),
              "Opening your browser to approve the API key request...");
    EXPECT_EQ(shown->findChild<QLabel*>("requestId")->text(), "req-1");
    EXPECT_EQ(shown->findChild<QLabel*>("approvalVisit")->text(),
              "If the browser doesn't open automatically, visit:");
    EXPECT_EQ(shown->findChild<QTextEdit*>("approvalUrl")->toPlainText(), approvalUrl);
    EXPECT_EQ(shown->findChild<QLabel*>("approvalCopied")->text(), "(URL copied to clipboard)");
    EXPECT_EQ(shown->findChild<QLabel*>("approvalWaiting")->text(), "Waiting for approval...");
    // The same address goes to the clipboard and to the platform URL opener, which BrowserRecorder
    // intercepts, so exactly one opened address is expected.
    EXPECT_EQ(QApplication::clipboard()->text(), approvalUrl);
    EXPECT_EQ(browser.opened(), QList<QUrl>{QUrl(approvalUrl)});
    EXPECT_TRUE(flow->isRequesting(server->service()));
    // Only the start of the request is pinned here: one (service, true) emission; the end is
    // checked later through last().
    ASSERT_EQ(requesting->size(), 1);
    EXPECT_EQ(requesting->at(0), (QVariantList{server->service(), true}));

    // The approval is sent only once the flow's poll is open at the fake service, so it answers a
    // waiting poll.
    ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
    server->approveKeyRequest(QStringLiteral("req-1"), QStringLiteral("key-from-browser"));
    ASSERT_TRUE(waitUntil([&]() { return received->size() == 1; }));
    // The row given in startRequest(2) arrives together with the approved key.
    EXPECT_EQ(received->at(0), (QVariantList{2, QStringLiteral("key-from-browser")}));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_FALSE(flow->isRequesting(server->service()));
    EXPECT_EQ(requesting->last(), (QVariantList{server->service(), false}));
    EXPECT_EQ(bar("snackbar"), "API key received successfully!");
    // The success bar's window colour is the theme's primary colour, unlike the error bar.
    EXPECT_EQ(form->findChild<QFrame*>("snackbar")->palette().color(QPalette::Window),
              Theme::current().colour(ColourRole::primary));
}

TEST_F(RequestFlowTest, FailuresEndTheFlowWithTheirMessage) {
    struct Case {
        const char* name;
        QList<int> pollStatuses;
        FakeHostingService::Behaviour requestBehaviour;
        QString shown;
        int polls;
    };
    // The 404 case fails while polling, so one poll is counted; the 500 case fails at the first
    // key request, so no poll starts.
    const QList<Case> cases = {
        {"poll answered 404", {404}, {}, "Key request not found or expired", 1},
        // Only the first label goes: the nested one stays, as the service's reason is wrapped.
        {"key request answered 500",
         {},
         {.status = 500},
         "Failed to request key: Exception: Request failed: 500",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new fake service, so poll counts and configured behaviour do not carry
        // over; the flow itself is reused across cases.
        server = std::make_unique<FakeHostingService>();
        server->setKeyPollStatuses(c.pollStatuses);
        server->setBehaviour(QStringLiteral("/api/0/request-key"), c.requestBehaviour);
        // The dialog is not waited for: each case ends in an error bar, and that is what the test
        // waits on.
        flow->requestApiKey(server->service(), 0);
        ASSERT_TRUE(waitUntil([&]() { return !bar("errorSnackbar").isEmpty(); }));
        EXPECT_EQ(bar("errorSnackbar"), c.shown);
        // The flow closed its dialog itself; that is no cancellation, so the message was shown.
        EXPECT_EQ(dialog(), nullptr);
        EXPECT_FALSE(flow->isRequesting(server->service()));
        EXPECT_EQ(received->size(), 0);
        EXPECT_EQ(server->keyPollCount(), c.polls);
        // This case's error bars are deleted so the next case's wait on bar("errorSnackbar")
        // cannot be met by an old message.
        for (auto* shownBar : form->findChildren<QFrame*>("errorSnackbar")) {
            delete shownBar;
        }
    }
}

TEST_F(RequestFlowTest, TheUserCancelsAndThePollEndsAtOnceWithoutAMessage) {
    struct Case {
        const char* name;
        std::function<void(ApprovalDialog*)> cancel;
    };
    const QList<Case> cases = {
        {"Cancel button",
         [](ApprovalDialog* d) {
             QTest::mouseClick(d->findChild<QPushButton*>("approvalCancel"), Qt::LeftButton);
         }},
        {"Escape key", [](ApprovalDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"window closed", [](ApprovalDialog* d) { d->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flow is reused, so each case starts a new request; that only works if the previous
        // cancel fully ended the old one, which the isRequesting wait checks.
        startRequest();
        ASSERT_NE(dialog(), nullptr);
        ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
        c.cancel(dialog());
        // The poll's connection closes now, not after the poll's 20-second limit.
        EXPECT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 0; }, 3000));
        EXPECT_TRUE(waitUntil([&]() { return !flow->isRequesting(server->service()); }, 3000));
        EXPECT_EQ(dialog(), nullptr);
        (void)waitUntil([]() { return false; }, 200); // a message bar would have appeared by now
        EXPECT_EQ(bar("errorSnackbar"), "");
        EXPECT_EQ(bar("snackbar"), "");
        EXPECT_EQ(received->size(), 0);
    }
}

TEST_F(RequestFlowTest, AnEmptyServiceAsksForADomainAndSendsNothing) {
    // An empty service domain is refused at once: the error bar is already there when the call
    // returns, and no requestingChanged is emitted.
    flow->requestApiKey(QString(), 0);
    EXPECT_EQ(bar("errorSnackbar"), "Please enter a service domain first");
    EXPECT_EQ(requesting->size(), 0);
    (void)waitUntil([]() { return false; }, 100);
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(RequestFlowTest, AnAddressThatIsNotAWebPageIsShownButNotOpened) {
    // The answer has no request id and a file: address. The dialog still shows the address and has
    // no request-id label, and nothing is opened, even though BrowserRecorder also listens for the
    // file scheme.
    server->setKeyRequestAnswer(
        {.includeRequestId = false, .approvalUrl = QStringLiteral("file:///etc/passwd")});
    startRequest();
    EXPECT_EQ(dialog()->findChild<QTextEdit*>("approvalUrl")->toPlainText(), "file:///etc/passwd");
    EXPECT_EQ(dialog()->findChild<QLabel*>("requestId"), nullptr);
    EXPECT_TRUE(browser.opened().isEmpty());
}

TEST_F(RequestFlowTest, NothingIsShownOnceTheFormIsGone) {
    startRequest();
    ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }));
    // The spies watch the flow, which is about to go with the form, so they are dropped first.
    received.reset();
    requesting.reset();
    form.reset(); // the flow and its dialog go with it
    // The approval arrives after the flow is gone; the poll's connection must still close.
    server->approveKeyRequest(QStringLiteral("req-1"), QStringLiteral("too-late"));
    EXPECT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 0; }));
    (void)waitUntil([]() { return false; }, 200);
    // The form's children went with it, so every top-level window is checked for a visible
    // approval dialog.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(qobject_cast<ApprovalDialog*>(window) != nullptr && window->isVisible());
    }
}
