/*
 * Drives the home screen over the fixture's hub and checks what it shows: the loading view while
 * the stored list cannot yet be decoded, divider drags clamped to the window, the right pane's
 * page following the selected row and the open form, failures reported in a message bar for a set
 * time, and recolouring on a theme change. Most tests store a project list, start the hub, show
 * the screen and then click through QTest, finding widgets by object name. HomeScreenTest adds a
 * divider drag that sends its own mouse moves and a reader of the message bar's text, which is
 * empty when no bar shows.
 */
#include "base/theme.h"
#include "home_fixture.h"
#include "platform/folder_picker.h"
#include "screens/home_screen.h"
#include "widgets/pane_header.h"
#include "widgets/right_pane.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

namespace {

// The home screen as the window shows it, over the fixture's hub.
class HomeScreenTest : public HomeTest {
protected:
    // A drag of the divider by `dx`, as a person does it: press, move in a few steps, release.
    void dragDivider(int dx, int steps = 4) const {
        QWidget* divider = screen->divider();
        // The divider's own centre, where the press lands.
        const QPoint start(divider->width() / 2, divider->height() / 2);
        // The divider moves under the mouse while it is dragged: positions are the screen's, fixed at the
        // press.
        const QPoint origin = divider->mapToGlobal(start);
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        for (int step = 1; step <= steps; ++step) {
            // Each step moves a share of dx from the press point: dx 900 over 4 steps gives
            // offsets 225, 450, 675 and 900.
            const QPoint global = origin + QPoint(dx * step / steps, 0);
            // The local position is mapped afresh each step, since the divider has moved since the
            // previous one; the buttons argument keeps the left button held through the move.
            QMouseEvent move(QEvent::MouseMove, QPointF(divider->mapFromGlobal(global)), QPointF(global),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(divider, &move);
        }
        // Released at the full offset from the press point, mapped into where the divider now is.
        QTest::mouseRelease(divider, Qt::LeftButton, {}, divider->mapFromGlobal(origin + QPoint(dx, 0)));
    }

    [[nodiscard]] QString snackbarText() const {
        auto* label = screen->findChild<QLabel*>(QStringLiteral("errorSnackbarText"));
        // Empty when the label is missing or hidden, so tests can wait for text to appear and
        // compare against an empty string for no bar.
        return label != nullptr && label->isVisible() ? label->text() : QString();
    }
};

} // namespace

TEST_F(HomeScreenTest, ShowsTheLoadingViewUntilTheListIsRead) {
    store({makeProject("a", R"({"name": "A"})")});
    // Every worker thread held: the stored list cannot be decoded until they are let go.
    QSemaphore gate;
    QThreadPool& workers = *QThreadPool::globalInstance();
    // One blocking task per pool thread leaves no thread free for decoding; the scope guard lets
    // them go even when an assertion below returns early.
    const int held = workers.maxThreadCount();
    for (int i = 0; i < held; ++i) {
        workers.start([&gate] { gate.acquire(); });
    }
    auto release = qScopeGuard([&] { gate.release(held); });
    hub = std::make_unique<ProjectProvider>();
    screen = std::make_unique<HomeScreen>(hub.get());
    HomeScreen& homeScreen = *screen;
    homeScreen.show();
    // Still loading: the hub's read waits on the held pool.
    ASSERT_TRUE(hub->isLoading());
    auto* loading = homeScreen.findChild<QWidget*>(QStringLiteral("loadingView"));
    EXPECT_TRUE(loading->isVisible());
    EXPECT_EQ(homeScreen.findChild<QLabel*>(QStringLiteral("loadingLabel"))->text(), "Loading projects...");
    EXPECT_TRUE(homeScreen.findChild<QWidget*>(QStringLiteral("loadingSpinner"))->isVisible());

    // The guard is dismissed and the release done here, so the hub can finish before the checks
    // below.
    release.dismiss();
    gate.release(held);
    ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(homeScreen.leftPane()->isVisible());
    EXPECT_TRUE(homeScreen.rightPane()->isVisible());
}

TEST_F(HomeScreenTest, DraggingTheDividerClampsTheLeftPane) {
    struct Case {
        const char* name;
        int windowWidth;
        QList<int> drags;
        int shown;
    };
    // Starting at 300, the expected widths fit a lower bound of 300 and an upper bound of window
    // width less 608: 300 + 900 stops at 1400 − 608 = 792; 300 + 200 − 600 stops at 300; 300 + 150
    // + 100 = 550 is within; at 800 the upper bound 192 is below 300, and 300 is shown.
    const QList<Case> cases{
        {"wide window, dragged far right", 1400, {900}, 792},
        {"wide window, right then far left", 1400, {200, -600}, 300},
        {"wide window, within bounds", 1400, {150, 100}, 550},
        {"narrow window cannot widen it", 800, {300}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The screen goes before the hub it was given, and each case starts from a fresh hub so no
        // width carries over.
        screen.reset();
        hub.reset();
        startHub();
        HomeScreen& homeScreen = showScreen(c.windowWidth);
        for (const int dx : c.drags) {
            dragDivider(dx);
        }
        EXPECT_EQ(homeScreen.shownLeftPaneWidth(), c.shown);
        EXPECT_EQ(homeScreen.leftPane()->width(), c.shown);
        EXPECT_EQ(homeScreen.divider()->x(), c.shown);
        EXPECT_EQ(homeScreen.divider()->width(), 8);
        // The right pane begins just past the 8-pixel divider.
        EXPECT_EQ(homeScreen.rightPane()->geometry().left(), c.shown + 8);
        EXPECT_EQ(homeScreen.divider()->cursor().shape(), Qt::SplitHCursor);
    }

    // A width left over from a wider window is shown clamped, and the next drag starts from the hub's value.
    screen.reset();
    hub.reset();
    startHub();
    HomeScreen& homeScreen = showScreen(1400);
    dragDivider(400);
    // 300 + 400: the hub keeps the dragged width.
    EXPECT_EQ(hub->leftPaneWidth(), 700);
    homeScreen.resize(1000, 800);
    // At 1000 wide the shown width is 1000 − 608 = 392, while the hub still holds 700.
    ASSERT_TRUE(waitUntil([&] { return homeScreen.leftPane()->width() == 392; }));
    dragDivider(-10, 1);
    // The drag starts from 700, not 392: 700 − 10 = 690, clamped to 392 and stored.
    EXPECT_EQ(hub->leftPaneWidth(), 392);
}

TEST_F(HomeScreenTest, TheRightPaneFollowsTheSelection) {
    installStandInBun();
    makeProject("a", R"({"name": "A", "scripts": {"dev": "bun run dev --watch"},
                         "vorn": {"sites": {"prod": {"domain": "a.example", "service": "s.example"}}}})");
    writeScript("a", "dev", "echo hello\n");
    store({QDir(home.path()).filePath("a")});
    startHub();
    HomeScreen& homeScreen = showScreen();
    RightPane* right = homeScreen.rightPane();
    const auto shownRow = [&](const QString& project, const QString& title) {
        ProjectListModel* list = homeScreen.leftPane()->model();
        // Searches the children of the only stored project's row; `project` names the failure
        // message only.
        const QModelIndex parent = list->projectIndex(hub->projects()[0].path());
        for (int i = 0; i < list->rowCount(parent); ++i) {
            if (list->index(i, 0, parent).data().toString() == title) {
                return list->index(i, 0, parent);
            }
        }
        ADD_FAILURE() << project.toStdString();
        return QModelIndex();
    };
    const auto click = [&](const QModelIndex& index) {
        ProjectListView* list = homeScreen.leftPane()->view();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    };

    EXPECT_EQ(right->page(), RightPane::Page::placeholder);
    EXPECT_EQ(right->findChild<QLabel*>(QStringLiteral("placeholderText"))->text(),
              "Select a task or launch to view output");

    click(shownRow("A", "dev"));
    EXPECT_EQ(right->page(), RightPane::Page::task);
    auto* taskHeader = right->findChild<PaneHeader*>(QStringLiteral("taskHeader"));
    EXPECT_EQ(taskHeader->title(), "dev");
    EXPECT_EQ(taskHeader->subtitle(), "bun run dev --watch");
    // A task is keyed by its project's folder, a colon and the task name.
    EXPECT_EQ(right->shownTaskKey(), hub->projects()[0].path() + ":dev");

    click(shownRow("A", "prod"));
    EXPECT_EQ(right->page(), RightPane::Page::site);
    auto* siteHeader = right->findChild<PaneHeader*>(QStringLiteral("siteHeader"));
    EXPECT_EQ(siteHeader->title(), "prod");
    EXPECT_EQ(siteHeader->subtitle(), "a.example");

    // Settings opened while something is selected: the form page; closing it leaves the placeholder.
    QTest::mouseClick(homeScreen.findChild<QAbstractButton*>(QStringLiteral("settingsRow")), Qt::LeftButton);
    // Settings takes the pane even while a site is selected.
    EXPECT_EQ(right->page(), RightPane::Page::form);
    ASSERT_NE(right->form(), nullptr);
    EXPECT_EQ(right->form()->objectName(), "settingsForm");
    // Closing the form does not return to the site page selected before it.
    hub->hideSettings();
    EXPECT_EQ(right->page(), RightPane::Page::placeholder);
}

TEST_F(HomeScreenTest, FormsAreKeyedByTheirProject) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString b = makeProject("b", R"({"name": "B"})");
    store({a, b});
    startHub();
    const Project first = hub->projects()[0];
    const Project second = hub->projects()[1];

    struct Case {
        const char* name;
        std::function<void()> open;
        RightPaneMode mode;
    };
    const QList<Case> cases{
        {"creation", [&] { hub->showCreationForm(); }, PaneMode::CreatingProject{}},
        {"first configured", [&] { hub->showProjectConfiguration(first); },
         PaneMode::ConfiguringProject{first}},
        {"second configured", [&] { hub->showProjectConfiguration(second); },
         PaneMode::ConfiguringProject{second}},
        {"target for second", [&] { hub->showLaunchCreation(second); }, PaneMode::AddingLaunchTarget{second}},
        {"settings", [&] { hub->showSettings(); }, PaneMode::Settings{}},
        {"settings for a key", [&] { hub->showSettings("You need an API key", "s.example"); },
         PaneMode::Settings{"You need an API key", "s.example"}},
        {"closed", [&] { hub->hideSettings(); }, PaneMode::None{}},
    };
    // After each opening the mode equals its case's, and of all cases only that one compares
    // equal: the two ConfiguringProject cases differ by project, the two Settings cases by message
    // and service.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        EXPECT_TRUE(hub->rightPaneMode() == c.mode);
        // Each is a form of its own: none of the others keeps it open.
        for (const Case& other : cases) {
            EXPECT_EQ(other.mode == c.mode, &other == &c) << other.name;
        }
    }

    // A project's form is for its folder: a re-read record of it is the same form.
    const Project reread = Project::fromPackageJson(first.path(), Json::parse(R"({"name": "A2"})"));
    EXPECT_TRUE(RightPaneMode(PaneMode::ConfiguringProject{reread}) ==
                RightPaneMode(PaneMode::ConfiguringProject{first}));
    EXPECT_FALSE(RightPaneMode(PaneMode::AddingLaunchTarget{reread}) ==
                 RightPaneMode(PaneMode::ConfiguringProject{first}));
}

TEST_F(HomeScreenTest, ImportShowsFailuresButNotACancelledPicker) {
    const QString existing = makeProject("existing", R"({"name": "Existing"})");
    store({existing});
    const QString fresh = makeProject("fresh", R"({"name": "Fresh", "scripts": {"build": "x"}})");
    const QString file = home.writeFile(QStringLiteral("plain.txt"), "not a folder");
    // Starts as a cancelled picker; the scope guard removes the instance once the test ends.
    auto picker = std::make_shared<FixedFolderPicker>(std::nullopt);
    FolderPicker::setInstance(picker);
    const auto restore = qScopeGuard([] { FolderPicker::setInstance(nullptr); });
    startHub();
    HomeScreen& homeScreen = showScreen();
    auto* importButton = homeScreen.findChild<QAbstractButton*>(QStringLiteral("importButton"));

    struct Case {
        const char* name;
        std::optional<QString> answer;
        QString message;   // what the message bar shows; empty: no bar
        QStringList names; // the list afterwards
    };
    const QList<Case> cases{
        {"picker cancelled", std::nullopt, "", {"Existing"}},
        {"a file, not a folder", file, "Directory does not exist: " + file, {"Existing"}},
        {"a project folder", fresh, "", {"Fresh", "Existing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picker->setAnswer(c.answer);
        // One more title means the click reached the picker before the result is checked.
        const qsizetype asked = picker->titles().size();
        QTest::mouseClick(importButton, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return picker->titles().size() == asked + 1; }));
        // Every import asks with the same title.
        EXPECT_EQ(picker->titles().last(), "Select project directory");
        if (!c.message.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return !snackbarText().isEmpty(); }));
        } else {
            // No bar is expected, so a short wait gives a wrongly shown bar time to appear.
            QTest::qWait(50);
        }
        EXPECT_EQ(snackbarText(), c.message);
        QStringList names;
        for (const Project& project : hub->projects()) {
            names << project.name();
        }
        // An imported project comes first in the list.
        EXPECT_EQ(names, c.names);
        ASSERT_TRUE(waitUntil(
            [&] { return homeScreen.leftPane()->model()->visibleProjectCount() == c.names.size(); }));
        // Bars are deleted so the next case's wait for text is not met by this one's bar.
        for (QWidget* bar : homeScreen.findChildren<QWidget*>(QStringLiteral("errorSnackbar"))) {
            delete bar;
        }
    }
}

TEST_F(HomeScreenTest, AFileExplorerThatCannotStartIsReportedForThreeSeconds) {
    const QString a = makeProject("a", R"({"name": "A"})");
    store({a});
    startHub();
    HomeScreen& homeScreen = showScreen();
    // No file explorer to be found.
    const QByteArray path = qgetenv("PATH");
    // PATH points at a folder that does not exist, so no file explorer program can be found; the
    // guard restores it.
    qputenv("PATH", QDir(home.path()).filePath("nothing-here").toUtf8());
    const auto restore = qScopeGuard([path] { qputenv("PATH", path); });

    ProjectListView* list = homeScreen.leftPane()->view();
    const QModelIndex project = homeScreen.leftPane()->model()->projectIndex(hub->projects()[0].path());
    const QRect menuButton = ProjectListDelegate::buttonRect(list->visualRect(project), project,
                                                             ProjectListDelegate::Button::menu, list->font());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, menuButton.center());
    // The menu opened by the row's menu button, whose open action is clicked next.
    QMenu* menu = homeScreen.leftPane()->openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* open = menu->findChild<QAction*>(QStringLiteral("open"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(open).center());

    ASSERT_TRUE(waitUntil([&] { return !snackbarText().isEmpty(); }));
    // The missing program is named in words, not as an exception's text.
    EXPECT_EQ(snackbarText(), QStringLiteral("Failed to open file explorer: No file manager found: install "
                                             "xdg-utils (xdg-open) to open folders."));
    // Shown at 2.5 s and gone within two more seconds: the message lasts about three seconds.
    QTest::qWait(2500);
    EXPECT_FALSE(snackbarText().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return snackbarText().isEmpty(); }, 2000));
}

TEST_F(HomeScreenTest, ATaskOfAReloadedProjectKeepsItsKey) {
    installStandInBun();
    const QString a = makeProject("a", R"({"name": "A", "scripts": {"dev": "x"}})");
    writeScript("a", "dev", "sleep 30\n");
    store({a});
    startHub();
    HomeScreen& homeScreen = showScreen();
    const Project project = hub->projects()[0];
    // The script sleeps 30 seconds, so the task is still running when the project is reloaded.
    hub->toggleTask(project, project.tasks()[0]);
    ASSERT_TRUE(waitUntil([&] { return homeScreen.rightPane()->page() == RightPane::Page::task; }));
    const QString key = homeScreen.rightPane()->shownTaskKey();
    EXPECT_EQ(key, project.path() + ":dev");

    // An outside edit replaces the listed project; the run carries over to the new record, and the pane keeps
    // showing it under the same key.
    home.writeFile(QStringLiteral("a/package.json"), R"({"name": "A2", "scripts": {"dev": "x"}})");
    // The hub picks up the edited package.json and replaces the record, as the new name shows.
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].name() == "A2"; }));
    EXPECT_EQ(homeScreen.rightPane()->page(), RightPane::Page::task);
    EXPECT_EQ(homeScreen.rightPane()->shownTaskKey(), key);
    EXPECT_EQ(hub->projects()[0].tasks()[0].status, TaskStatus::running);
    // Toggling again stops the run, so nothing outlives the test.
    QCoro::waitFor(hub->toggleTask(hub->projects()[0], hub->projects()[0].tasks()[0]));
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].tasks()[0].status == TaskStatus::idle; }));
}

TEST_F(HomeScreenTest, AThemeChangeRecoloursTheScreen) {
    startHub();
    HomeScreen& homeScreen = showScreen();
    // Light is put back whatever happens, so later tests see it.
    const auto restore = qScopeGuard([] { Theme::apply(Theme::Brightness::light); });
    const auto sample = [&](QWidget* widget) {
        // One pixel at mid-width, 80 pixels above the bottom edge of each widget.
        return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() - 80);
    };

    for (const Theme::Brightness brightness : {Theme::Brightness::dark, Theme::Brightness::light}) {
        SCOPED_TRACE(brightness == Theme::Brightness::dark ? "dark" : "light");
        Theme::apply(brightness);
        const Theme expected = Theme::load(brightness);
        EXPECT_EQ(sample(homeScreen.leftPane()), expected.colour(ColourRole::surfaceContainerLow));
        EXPECT_EQ(sample(homeScreen.rightPane()), expected.colour(ColourRole::surface));
        EXPECT_EQ(sample(homeScreen.divider()), expected.colour(ColourRole::primaryContainer));
    }
}

TEST_F(HomeScreenTest, CancelOnTheKeyDetourAbandonsTheLaunchAndSaysWhy) {
    // A loopback service for which no API key is stored, so the launch detours to the settings
    // form.
    const QString service = QStringLiteral("http://127.0.0.1:1");
    store({makeProject("a", QStringLiteral(R"({"name": "A", "vorn": {"sites": {"prod": {"domain": "a.example",
        "service": "%1"}}}})")
                                .arg(service)
                                .toUtf8())});
    startHub();
    HomeScreen& homeScreen = showScreen();
    // Without a key the launch opens the settings form instead of running.
    QCoro::waitFor(hub->toggleLaunch(hub->projects()[0], hub->projects()[0].sites()[0]));
    RightPane* right = homeScreen.findChild<RightPane*>();
    ASSERT_NE(right->form(), nullptr);
    ASSERT_EQ(right->form()->objectName(), "settingsForm");
    ASSERT_TRUE(waitUntil([&] {
        auto* cancel = right->form()->findChild<QAbstractButton*>(QStringLiteral("cancelButton"));
        return cancel != nullptr && cancel->isVisible();
    }));

    QTest::mouseClick(right->form()->findChild<QAbstractButton*>(QStringLiteral("cancelButton")),
                      Qt::LeftButton);
    EXPECT_EQ(right->page(), RightPane::Page::placeholder);
    // The service as the site names it: reading the project drops the scheme.
    EXPECT_EQ(snackbarText(), QStringLiteral("Launch of a.example cancelled: no API key for 127.0.0.1:1."));
    // A short wait shows the form does not reopen and the site's launch stays idle.
    QTest::qWait(200);
    EXPECT_EQ(right->page(), RightPane::Page::placeholder) << "the form does not come back";
    EXPECT_EQ(hub->projects()[0].sites()[0].status, TaskStatus::idle);
}
