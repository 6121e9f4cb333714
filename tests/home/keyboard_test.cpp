// The home screen by keyboard alone: the keys of each row kind, Tab, Escape, Return and Ctrl+Q, and where
// focus lands when a form or dialog closes.

#include "app/main_app.h"
#include "home_fixture.h"
#include "widgets/icon_button.h"
#include "widgets/project_list/remove_project_dialog.h"
#include "widgets/return_presses_buttons.h"
#include "widgets/right_pane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <functional>

namespace {

// Remembers where the style was asked to draw a focus frame.
class FocusFrameRecorder : public QProxyStyle {
public:
    // Notes each focus frame's rectangle before handing the call on to the wrapped style, so what
    // is painted stays unchanged and a test can check where the frame went.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect) {
            frames.append(option->rect);
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // Mutable because drawPrimitive is const; it only grows, so the test clears it just before the
    // paint it wants to inspect.
    mutable QList<QRect> frames;
};

// Builds on HomeTest; every test but the added-project one and the Ctrl+Q one starts from
// showHome, so their row names refer to the three projects it stores.
class KeyboardTest : public HomeTest {
protected:
    // "site": tasks "wait" (runs until stopped) and one launch target; "plain": a task and no launch target;
    // "gone": a folder that no longer exists (an error row).
    void showHome() {
        // Set up before the projects so that their scripts run through it once the hub starts.
        installStandInBun();
        makeProject("site", R"({"name": "Site", "scripts": {"wait": "x"},
            "vorn": {"sites": {"prod": {"domain": "site.example", "service": "http://127.0.0.1:1"}}}})");
        // "sleep 30" keeps the task running long enough for a later step to stop it.
        writeScript("site", "wait", "sleep 30\n");
        makeProject("plain", R"({"name": "Plain", "scripts": {"build": "x"}})");
        // The "gone" folder is never created, so the hub loads it as an error row with Retry and
        // Dismiss.
        store({QDir(home.path()).filePath("site"), QDir(home.path()).filePath("plain"),
               QDir(home.path()).filePath("gone")});
        startHub();
        showScreen();
        activate();
        // The ReturnPressesTheFocusedButton test relies on what this installs on the screen.
        ReturnPressesButtons::install(screen.get());
    }

    void activate() const {
        screen->activateWindow();
        // QTest key events only reach the focus widget of an active window; this assertion ends
        // only this helper, but gtest still records the failure.
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
    }

    // The list focused, its current row at `index`, as arrow keys would leave it.
    void focusRow(const QModelIndex& index) const {
        view().setFocus(Qt::TabFocusReason);
        // NoUpdate moves the current row and leaves the selection as it is, so setting up focus
        // selects nothing by itself.
        view().selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }

    [[nodiscard]] LeftPane& leftPane() const { return *screen->leftPane(); }
    [[nodiscard]] QAbstractButton* settingsRow() const { return leftPane().settingsRow(); }
    [[nodiscard]] IconButton* createButton() const {
        return leftPane().findChild<IconButton*>(QStringLiteral("createButton"));
    }
    [[nodiscard]] QAbstractButton* formButton(const char* name) const {
        // Returns nullptr when no form is open, so callers can assert on it rather than crash.
        return screen->rightPane()->form() != nullptr
                   ? screen->rightPane()->form()->findChild<QAbstractButton*>(QString::fromLatin1(name))
                   : nullptr;
    }
    // The first field or button of the open form takes focus, as Tab into it would give.
    void focusForm() const {
        // Takes the first widget in findChildren order that is visible, enabled and accepts Tab
        // focus; that is child order, which is not necessarily the tab chain.
        for (QWidget* widget : screen->rightPane()->form()->findChildren<QWidget*>()) {
            if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
                widget->setFocus(Qt::TabFocusReason);
                return;
            }
        }
        ADD_FAILURE() << "nothing to focus in the form";
    }
    [[nodiscard]] bool formOpen() const {
        // Any alternative except PaneMode::None counts as an open form.
        return !std::holds_alternative<PaneMode::None>(hub->rightPaneMode());
    }
    [[nodiscard]] TaskStatus status(const QString& project, const QString& task) const {
        // The model stores the status as an int under StatusRole, so it is cast back to the enum
        // here.
        return static_cast<TaskStatus>(row(project, task).data(ProjectListModel::StatusRole).toInt());
    }
    // Where the ⋮ button of the project row is on screen.
    [[nodiscard]] QRect menuButtonOnScreen(const QModelIndex& project) const {
        // buttonRect places the ⋮ button inside the row's visual rect, which is in viewport
        // coordinates; mapping through the viewport gives global coordinates, the same frame as
        // the menu's geometry.
        const QRect rect =
            ProjectListDelegate::buttonRect(view().visualRect(project), project, Button::menu, view().font());
        return {view().viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
};

} // namespace

TEST_F(KeyboardTest, EachRowKindAnswersItsKeys) {
    showHome();
    struct Case {
        const char* name;
        std::function<QModelIndex()> row;
        QKeyCombination key;
        std::function<bool()> done;
    };
    // The cases run in order and share state: "Space stops it" relies on the task started by the
    // case before, and "Delete" dismisses the error row that the retry case left behind.
    const QList<Case> cases{
        {"Enter starts a task", [&] { return row("Site", "wait"); }, Qt::Key_Return,
         [&] { return status("Site", "wait") == TaskStatus::running; }},
        {"Space stops it", [&] { return row("Site", "wait"); }, Qt::Key_Space,
         [&] { return status("Site", "wait") == TaskStatus::idle; }},
        // Without a key the start of a launch target asks for one.
        {"Enter starts a launch target", [&] { return row("Site", "prod"); }, Qt::Key_Enter,
         [&] {
             // Starting a launch target with no key opens Settings with the service filled in; a
             // settings pane without prefilledService would not count.
             const auto* settings = std::get_if<PaneMode::Settings>(&hub->rightPaneMode());
             return settings != nullptr && settings->prefilledService.has_value();
         }},
        {"Enter on Launch adds a launch target", [&] { return row("Plain", "Launch"); }, Qt::Key_Return,
         [&] { return std::holds_alternative<PaneMode::AddingLaunchTarget>(hub->rightPaneMode()); }},
        {"Enter retries an error row", [&] { return row("gone"); }, Qt::Key_Return,
         [&] {
             return row("gone")
                 .data(ProjectListModel::SubtitleRole)
                 .toString()
                 .startsWith("Failed to reload");
         }},
        {"Delete dismisses it", [&] { return row("gone"); }, Qt::Key_Delete,
         [&] { return !topLevelTitles().contains("gone"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closes whatever pane a previous case opened, so that a form from an earlier key does not
        // hold the mode or the focus.
        hub->hideLaunchCreation();
        hub->hideSettings();
        focusRow(c.row());
        // Splits the combination so that Qt::Key_Enter and Qt::Key_Return are each sent as they
        // stand.
        QTest::keyClick(&view(), c.key.key(), c.key.keyboardModifiers());
        // Starting, retrying and reloading finish asynchronously, so each outcome is polled for up
        // to 5000 ms.
        EXPECT_TRUE(waitUntil(c.done, 5000));
    }
}

// A retried error row keeps focus through its "Importing..." row, so the new error is what is read next.
TEST_F(KeyboardTest, FocusStaysOnARetriedRow) {
    showHome();
    focusRow(row("gone"));
    QTest::keyClick(&view(), Qt::Key_Return);
    // The retry runs through an "Importing..." row before failing again, so the row is looked up
    // by title each time instead of keeping an index that may have gone stale.
    ASSERT_TRUE(waitUntil(
        [&] {
            return row("gone").data(ProjectListModel::SubtitleRole).toString().startsWith("Failed to reload");
        },
        5000));
    // Focus and the current index must both be on the row again after it was rebuilt.
    EXPECT_TRUE(view().hasFocus());
    EXPECT_EQ(view().currentIndex(), row("gone"));
}

TEST_F(KeyboardTest, TheMenuKeysOpenTheProjectMenuAtItsActionsButton) {
    showHome();
    // Both the Menu key and Shift+F10 are checked.
    const QList<QKeyCombination> keys{Qt::Key_Menu, Qt::SHIFT | Qt::Key_F10};
    // From the project row and from a task under it.
    for (const QKeyCombination key : keys) {
        // An empty title stands for the project row itself; "wait" is a task beneath it.
        for (const QString& title : {QStringLiteral(""), QStringLiteral("wait")}) {
            SCOPED_TRACE(key.key());
            SCOPED_TRACE(title.toStdString());
            focusRow(title.isEmpty() ? row("Site") : row("Site", title));
            QTest::keyClick(&view(), key.key(), key.keyboardModifiers());
            QMenu* menu = leftPane().openMenu();
            // openMenu gives the menu the pane opened; it can become visible only after the event
            // loop runs, hence the wait.
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
            // Measured against the project row's ⋮ button even when a task row had the focus.
            const QRect button = menuButtonOnScreen(row("Site"));
            // Allows 2 pixels: the menu's left edge sits under the button's left edge, and its top
            // at the button's bottom.
            EXPECT_LE(std::abs(menu->geometry().left() - button.left()), 2);
            EXPECT_LE(std::abs(menu->geometry().top() - button.bottom()), 2);
            // Closed so the next combination opens a fresh menu.
            menu->close();
        }
    }
}

TEST_F(KeyboardTest, TheFocusedRowIsFramedByTheStyleOnEveryKind) {
    showHome();
    auto* recorder = new FocusFrameRecorder;
    // Parented to the screen so it is deleted along with it; only the list and the settings row
    // use it.
    recorder->setParent(screen.get());
    view().setStyle(recorder);
    settingsRow()->setStyle(recorder);
    // The style frames focus once the keyboard moved it.
    QTest::keyClick(screen.get(), Qt::Key_Tab);
    // Covers every row kind: error, project, task, launch target and the "Launch" row.
    const QList<std::function<QModelIndex()>> rows{
        [&] { return row("gone"); }, [&] { return row("Site"); }, [&] { return row("Site", "wait"); },
        [&] { return row("Site", "prod"); }, [&] { return row("Plain", "Launch"); }};
    for (const auto& rowOf : rows) {
        const QModelIndex index = rowOf();
        SCOPED_TRACE(index.data().toString().toStdString());
        // Grabbed before the row gets focus, for comparison with the focused image.
        const QImage unfocused = rowImage(index);
        focusRow(index);
        // Cleared after moving focus, so only frames painted by the next grab are counted.
        recorder->frames.clear();
        const QImage focused = rowImage(index);
        EXPECT_NE(focused, unfocused);
        ASSERT_FALSE(recorder->frames.isEmpty());
        // The last frame painted must lie within this row's rectangle rather than some other
        // row's.
        EXPECT_TRUE(view().visualRect(index).contains(recorder->frames.constLast()));
        // Moves focus away so the next row's "unfocused" image really is unfocused.
        settingsRow()->setFocus();
    }
    // Gives the list focus first, so the settings row is grabbed without a frame.
    view().setFocus();
    const QImage unfocused = settingsRow()->grab().toImage();
    recorder->frames.clear();
    settingsRow()->setFocus(Qt::TabFocusReason);
    EXPECT_NE(settingsRow()->grab().toImage(), unfocused);
    EXPECT_FALSE(recorder->frames.isEmpty());
    // Styles are reset before the recorder goes away with the screen.
    settingsRow()->setStyle(nullptr);
    view().setStyle(nullptr);
}

TEST_F(KeyboardTest, TabGoesFromTheHeaderThroughTheListAndSettingsIntoTheForm) {
    showHome();
    hub->showSettings();
    QCoreApplication::processEvents(); // the form takes focus as it opens
    // The chain starts at the Create button in the header.
    createButton()->setFocus(Qt::TabFocusReason);
    const QList<QWidget*> expected{leftPane().findChild<QWidget*>(QStringLiteral("importButton")), &view(),
                                   settingsRow()};
    for (QWidget* next : expected) {
        // Each Tab is sent to whichever widget holds focus now, just as a real key press would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The fourth Tab leaves the left pane and lands on some widget inside the settings form.
    EXPECT_TRUE(screen->rightPane()->form()->isAncestorOf(QApplication::focusWidget()));
}

// Ctrl+N and Ctrl+, put focus in the form they open (or that is open already), so typing goes there and not
// to the list's type-ahead.
TEST_F(KeyboardTest, AFormOpenedFromTheKeyboardTakesTheTyping) {
    showHome();
    const struct {
        const char* name;
        QKeySequence keys;
    } opens[] = {{"creation", QKeySequence::New}, {"settings", QKeySequence(Qt::CTRL | Qt::Key_Comma)}};
    for (const auto& open : opens) {
        SCOPED_TRACE(open.name);
        // The second pass sends the shortcut while the form is already open; focus must still move
        // back into it.
        for (int time = 0; time < 2; ++time) { // opening it, then with it open already
            focusRow(row("Site", "wait"));
            // Sent to the screen rather than to the list, so the window-level shortcut handles it.
            QTest::keySequence(screen.get(), open.keys);
            ASSERT_TRUE(formOpen());
            ASSERT_TRUE(waitUntil([&] {
                return QApplication::focusWidget() != nullptr &&
                       screen->rightPane()->form()->isAncestorOf(QApplication::focusWidget());
            })) << time;
        }
        // Both forms are closed so the next shortcut opens its form fresh.
        hub->hideSettings();
        hub->hideCreationForm();
    }
    // Typed text lands in the creation form's first field, not in the list's type-ahead.
    focusRow(row("Site", "wait"));
    QTest::keySequence(screen.get(), QKeySequence::New);
    // Waits until a line edit holds focus, so the typed text cannot reach the list.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
    QTest::keyClicks(QApplication::focusWidget(), "blog");
    // All four characters arrive in that field.
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget())->text(), "blog");
}

TEST_F(KeyboardTest, EscapeOnEveryFormIsItsCancel) {
    showHome();
    // The first project in the hub's list is given to the two forms that need a project.
    const Project site = hub->projects()[0];
    const QList<std::pair<const char*, std::function<void()>>> forms{
        {"creation", [&] { hub->showCreationForm(); }},
        {"configuration", [&] { hub->showProjectConfiguration(site); }},
        {"launch target", [&] { hub->showLaunchCreation(site); }},
        {"settings", [&] { hub->showSettings(); }},
    };
    for (const auto& [name, open] : forms) {
        SCOPED_TRACE(name);
        open();
        QAbstractButton* cancel = formButton("cancelButton");
        ASSERT_NE(cancel, nullptr);
        // Counting the Cancel button's clicks shows that Escape went through the button itself and
        // did not just close the pane.
        QSignalSpy cancelled(cancel, &QAbstractButton::clicked);
        focusForm();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(cancelled.size(), 1);
        EXPECT_FALSE(formOpen());
    }
    // With no form open, Escape is left to whoever has focus.
    focusRow(row("Site", "wait"));
    // Escape on the list must not open anything.
    QTest::keyClick(&view(), Qt::Key_Escape);
    EXPECT_FALSE(formOpen());
}

TEST_F(KeyboardTest, ReturnPressesTheFocusedButton) {
    showHome();
    // Import only emits a request to the screen, so a spy counts it.
    QSignalSpy imports(&leftPane(), &LeftPane::importRequested);
    struct Case {
        const char* button;
        std::function<bool()> done;
    };
    const QList<Case> cases{
        {"createButton",
         [&] { return std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()); }},
        {"importButton", [&] { return imports.size() == 1; }},
        {"settingsRow", [&] { return std::holds_alternative<PaneMode::Settings>(hub->rightPaneMode()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = leftPane().findChild<QAbstractButton*>(QString::fromLatin1(c.button));
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        // Checked right away with no wait, so the press is handled synchronously.
        EXPECT_TRUE(c.done());
        // Resets the right pane so the next button starts with nothing open.
        hub->hideCreationForm();
        hub->hideSettings();
    }
    // A check box keeps its own keys.
    QCheckBox box(QStringLiteral("box"), screen.get());
    box.show();
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_Return);
    // Return does not toggle a check box.
    EXPECT_FALSE(box.isChecked());
}

TEST_F(KeyboardTest, FocusGoesBackToWhereAFormOrDialogWasOpened) {
    showHome();
    struct Case {
        const char* name;
        std::function<void()> open;  // by keyboard, from where the eye is
        std::function<void()> close; // as the user would
        std::function<QWidget*()> focused;
        std::function<QModelIndex()> current; // the list's current row then, if the list has focus
    };
    // Opens Site's project menu with the Menu key, triggers the action by object name and closes
    // the menu, as a keyboard user would.
    const auto viaMenu = [&](const char* action) {
        focusRow(row("Site"));
        QTest::keyClick(&view(), Qt::Key_Menu);
        ASSERT_TRUE(waitUntil([&] { return leftPane().openMenu() && leftPane().openMenu()->isVisible(); }));
        leftPane().openMenu()->findChild<QAction*>(QString::fromLatin1(action))->trigger();
        leftPane().openMenu()->close();
    };
    const auto click = [&](const char* name) {
        QAbstractButton* button = formButton(name);
        ASSERT_NE(button, nullptr);
        // A form that is still loading shows its buttons once it is ready.
        ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // Cast so it compares equal to QApplication::focusWidget().
    const auto list = [&] { return static_cast<QWidget*>(&view()); };
    const QList<Case> cases{
        {"Settings from its row, closed by Escape",
         [&] {
             settingsRow()->setFocus(Qt::TabFocusReason);
             QTest::keyClick(settingsRow(), Qt::Key_Space);
             // Moves focus into the settings form so that Escape is delivered there.
             focusForm();
         },
         [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
         [&] { return static_cast<QWidget*>(settingsRow()); }, nullptr},
        {"Configure from the project menu, closed by Cancel", [&] { viaMenu("configure"); },
         [&] { click("cancelButton"); }, list, [&] { return row("Site"); }},
        {"Configure, saved", [&] { viaMenu("configure"); }, [&] { click("saveButton"); }, list,
         [&] { return row("Site"); }},
        {"A launch target from the Launch row",
         [&] {
             focusRow(row("Plain", "Launch"));
             QTest::keyClick(&view(), Qt::Key_Return);
             focusForm();
         },
         [&] { click("cancelButton"); }, list, [&] { return row("Plain", "Launch"); }},
        {"Creation from the Create button", [&] { QTest::mouseClick(createButton(), Qt::LeftButton); },
         [&] { click("cancelButton"); }, list, nullptr},
        {"Remove Project, cancelled", [&] { viaMenu("remove"); },
         [&] {
             // The dialog may appear after the menu action returns; reject is the cancel path.
             ASSERT_TRUE(waitUntil([&] { return leftPane().openRemoveDialog() != nullptr; }));
             leftPane().openRemoveDialog()->reject();
         },
         list, [&] { return row("Site"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        // The remove case opens a dialog, not a form.
        ASSERT_TRUE(formOpen() || leftPane().openRemoveDialog() != nullptr);
        c.close();
        ASSERT_TRUE(waitUntil([&] { return !formOpen() && leftPane().openRemoveDialog() == nullptr; }));
        // The window is activated again, since a dialog or menu may have taken activation and left
        // no focus widget.
        activate();
        // On failure, prints the class and object name of whatever widget did get focus.
        EXPECT_EQ(QApplication::focusWidget(), c.focused())
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
            << " "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
        // A null `current` skips the row check for cases where the list is not expected to hold
        // focus.
        if (c.current) {
            EXPECT_EQ(view().currentIndex(), c.current());
        }
        // Nothing looks pressed, and the Create button does not hold the keys.
        EXPECT_FALSE(createButton()->isDown());
        EXPECT_FALSE(createButton()->hasFocus());
        // Space on the focused widget must not start a creation, proving the Create button neither
        // kept focus nor kept its key.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_FALSE(std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()));
        // Resets the right pane, since saving or Space might have left a form open.
        hub->hideSettings();
        hub->hideLaunchCreation();
    }
}

TEST_F(KeyboardTest, AnAddedProjectIsBroughtIntoViewAsTheCurrentRow) {
    // Project creation waits on the gate until openGate.
    installGatedBun();
    QStringList paths;
    // Twelve projects with two tasks each make the list taller than the 500-pixel window, so it
    // can scroll.
    for (int i = 0; i < 12; ++i) {
        paths << makeProject(QStringLiteral("p%1").arg(i),
                             R"({"name": "P", "scripts": {"a": "x", "b": "x"}})");
    }
    store(paths);
    startHub();
    showScreen(1200, 500);
    activate();
    const QString imported = makeProject("imported", R"({"name": "Imported", "scripts": {"a": "x"}})");
    const QList<std::pair<const char*, std::function<void()>>> cases{
        {"import", [&] { QCoro::waitFor(hub->addProject(Project(QStringLiteral("Imported"), imported))); }},
        {"creation",
         [&] {
             // The creation is started first and the gate opened afterwards, so the coroutine can
             // finish.
             auto creation = hub->createAndAddProject(home.path(), QStringLiteral("made"), ProjectType::hugo);
             openGate();
             QCoro::waitFor(std::move(creation));
         }},
    };
    for (const auto& [name, add] : cases) {
        SCOPED_TRACE(name);
        // Scrolled to the bottom, away from where the new row appears; the assertion checks the
        // list really scrolls.
        view().verticalScrollBar()->setValue(view().verticalScrollBar()->maximum());
        ASSERT_GT(view().verticalScrollBar()->value(), 0);
        add();
        const QString title = QString::fromLatin1(name) == QLatin1String("import") ? "Imported" : "made";
        // The project's row is current, or the row of its task that the hub selected (a creation's task).
        ASSERT_TRUE(waitUntil([&] {
            // projectRow maps a task row to the project that contains it, so either a project row
            // or a task row being current passes.
            return view().projectRow(view().currentIndex()).data().toString() == title;
        })) << view().currentIndex().data().toString().toStdString();
        // The current row's rectangle must lie fully inside the viewport.
        EXPECT_TRUE(view().viewport()->rect().contains(view().visualRect(view().currentIndex())));
        EXPECT_TRUE(view().hasFocus());
    }
}

TEST(MainAppKeys, CtrlQQuitsAsTheCloseButtonDoes) {
    TempHome home;
    // Runs the whole app against the TempHome folder rather than the fixture's screen.
    MainApp app;
    app.run();
    ProjectProvider* hub = MainApp::currentProvider();
    ASSERT_NE(hub, nullptr);
    // Waits for the hub to finish loading before sending the key.
    ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
    app.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.window()));
    QSignalSpy destroyed(&app, &MainApp::windowDestroyed);
    QTest::keyClick(app.window(), Qt::Key_Q, Qt::ControlModifier);
    // Checked without waiting: the window is destroyed synchronously by the key press.
    EXPECT_EQ(destroyed.size(), 1);
    EXPECT_TRUE(hub->isDisposed());
    // The app no longer holds a window after quitting.
    EXPECT_EQ(app.window(), nullptr);
}
