// The project list as a screen reader finds it: each row's name, description and actions, what the
// actions do, and the painted buttons' tooltips.

#include "home_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QToolTip>
#include <functional>

namespace {

// Fixture over HomeTest that shows only the left pane and reads its project list through Qt's
// accessibility interfaces, the way a screen reader would.
class ListAccessibleTest : public HomeTest {
protected:
    // Stores three folders: "site" with two scripts and one launch target, "plain" with neither,
    // and "gone", which is stored but never made, so it appears as an error row.
    void showList() {
        installStandInBun();
        makeProject("site", R"({"name": "Site", "scripts": {"wait": "x", "bad": "x"},
            "vorn": {"sites": {"prod": {"domain": "site.example", "service": "http://127.0.0.1:1"}}}})");
        // "wait" sleeps, so a started run stays running long enough to be read as running and then
        // stopped; "bad" exits with 3, which its row later reads as "Exit: 3".
        writeScript("site", "wait", "sleep 30\n");
        writeScript("site", "bad", "exit 3\n");
        makeProject("plain", R"({"name": "Plain"})");
        store({QDir(home.path()).filePath("site"), QDir(home.path()).filePath("plain"),
               QDir(home.path()).filePath("gone")});
        startHub();
        showLeftPane();
        // Activation is awaited here because the keyboard and focus checks act on the pane and
        // would fail without an active window.
        pane->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    }

    [[nodiscard]] QAccessibleInterface* list() const {
        return QAccessible::queryAccessibleInterface(&view());
    }

    // The list's item for the row, found as a reader finds it: among the list's children.
    [[nodiscard]] QAccessibleInterface* item(const QModelIndex& index) const {
        // Searches the list's children as a reader would rather than asking the view for the
        // index, so a row that has no item of its own fails.
        QAccessibleInterface* listItf = list();
        for (int i = 0; i < listItf->childCount(); ++i) {
            QAccessibleInterface* child = listItf->child(i);
            // A child matches when its screen rectangle equals the row's visual rect mapped to
            // global coordinates and its name begins with the row's display text; for example,
            // "wait, Site" begins with "wait".
            if (child->rect() == QRect(view().viewport()->mapToGlobal(view().visualRect(index).topLeft()),
                                       view().visualRect(index).size()) &&
                child->text(QAccessible::Name).startsWith(index.data().toString())) {
                return child;
            }
        }
        // A missing item records a non-fatal failure and returns nullptr, so the test keeps
        // running.
        ADD_FAILURE() << "no item for " << index.data().toString().toStdString();
        return nullptr;
    }

    [[nodiscard]] TaskStatus status(const QString& task) const {
        // Reads StatusRole from the task row under "Site" and casts the stored int back to
        // TaskStatus.
        return static_cast<TaskStatus>(row("Site", task).data(ProjectListModel::StatusRole).toInt());
    }
};

} // namespace

TEST_F(ListAccessibleTest, EachRowReadsAsItLooksAndActsByItsButtons) {
    showList();
    QAccessibleInterface* listItf = list();
    ASSERT_NE(listItf, nullptr);
    EXPECT_EQ(listItf->role(), QAccessible::List);
    EXPECT_EQ(listItf->text(QAccessible::Name), "Projects");
    // Every row is one item, in reading order.
    EXPECT_EQ(listItf->childCount(), 1 + 1 + 3 + 1 + 1);

    // The failed task first, so that its row reads "Exit: 3".
    view().delegate()->press(row("Site", "bad"), Button::toggle);
    // The cases below expect "bad" to have already failed, so this waits until the script's exit
    // reaches the model.
    ASSERT_TRUE(waitUntil([&] { return status("bad") == TaskStatus::failed; }));

    // Cases run in order and share state. "task, running" relies on "task, idle" having started
    // "wait", its stop case relies on the run still going, and "error, dismissed" follows the
    // retry before it.
    struct Case {
        const char* kind;
        std::function<QModelIndex()> row;
        QString name;
        QString description;
        QStringList actions;
        QString act;                // the action to do
        std::function<bool()> done; // what doing it leads to
    };
    // Absolute path of the never-created folder, matched in the error row's "package.json not
    // found at" description.
    const QString gone = QDir(home.path()).filePath(QStringLiteral("gone"));
    const QList<Case> cases{
        {"project",
         [&] { return row("Site"); },
         "Site",
         QDir(home.path()).filePath("site"),
         {"Project actions"},
         "Project actions",
         [&] { return pane->openMenu() != nullptr && pane->openMenu()->isVisible(); }},
        {"task, idle",
         [&] { return row("Site", "wait"); },
         "wait, Site",
         "Not running",
         {"Start", "Show output"},
         "Start",
         [&] { return status("wait") == TaskStatus::running; }},
        {"task, running",
         [&] { return row("Site", "wait"); },
         "wait, Site",
         "Running...",
         {"Stop", "Show output"},
         "Show output",
         [&] { return hub->selectedTask() && hub->selectedTask()->name == "wait"; }},
        {"task, running, stopped",
         [&] { return row("Site", "wait"); },
         "wait, Site",
         "Running...",
         {"Stop", "Show output"},
         "Stop",
         [&] { return status("wait") == TaskStatus::idle; }},
        {"task, failed",
         [&] { return row("Site", "bad"); },
         "bad, Site",
         "Exit: 3",
         {"Start", "Show output"},
         "",
         nullptr},
        {"launch target",
         [&] { return row("Site", "prod"); },
         "prod, Site",
         "site.example",
         {"Start", "Show launch"},
         "Show launch",
         [&] { return hub->selectedSite() && hub->selectedSite()->name == "prod"; }},
        {"launch target, started",
         [&] { return row("Site", "prod"); },
         "prod, Site",
         "site.example",
         {"Start", "Show launch"},
         "Start",
         [&] { return std::holds_alternative<PaneMode::Settings>(hub->rightPaneMode()); }},
        {"Launch row",
         [&] { return row("Plain", "Launch"); },
         "Launch",
         "Add a launch target",
         {"Add launch target"},
         "Add launch target",
         [&] { return std::holds_alternative<PaneMode::AddingLaunchTarget>(hub->rightPaneMode()); }},
        {"error, retried",
         [&] { return row("gone"); },
         "gone",
         "package.json not found at " + gone,
         {"Retry", "Dismiss"},
         "Retry",
         [&] { return row("gone").data(ProjectListModel::SubtitleRole).toString().startsWith("Failed"); }},
        {"error, dismissed",
         [&] { return row("gone"); },
         "gone",
         "",
         {"Retry", "Dismiss"},
         "Dismiss",
         [&] { return !topLevelTitles().contains("gone"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        QAccessibleInterface* itf = item(c.row());
        ASSERT_NE(itf, nullptr);
        EXPECT_EQ(itf->role(), QAccessible::ListItem);
        EXPECT_EQ(itf->parent(), listItf);
        EXPECT_EQ(itf->text(QAccessible::Name), c.name);
        // An empty expected description is not checked; the dismissed case uses one because the
        // retry before it changed the subtitle to start with "Failed".
        if (!c.description.isEmpty()) {
            EXPECT_EQ(itf->text(QAccessible::Description), c.description);
        }
        QAccessibleActionInterface* actions = itf->actionInterface();
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(actions->actionNames(), c.actions);
        // A case without a done function only checks what is read; no action runs, so "bad" stays
        // failed.
        if (c.done) {
            actions->doAction(c.act);
            // Starting a script, stopping it or retrying a load finishes asynchronously, so the
            // outcome is polled for up to 5000 ms.
            EXPECT_TRUE(waitUntil(c.done, 5000));
        }
        // The "Project actions" case leaves its menu open, so any open menu is closed and every
        // case starts without one.
        if (pane->openMenu() != nullptr) {
            pane->openMenu()->close();
        }
    }
}

TEST_F(ListAccessibleTest, TheCurrentRowIsTheFocusedItem) {
    showList();
    view().setFocus(Qt::TabFocusReason);
    // NoUpdate makes "Site" current without selecting it; the Down key then moves current and
    // selection to "wait", its first task row.
    view().selectionModel()->setCurrentIndex(row("Site"), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&view(), Qt::Key_Down);
    ASSERT_EQ(view().currentIndex(), row("Site", "wait"));
    // The list reports as its focus child the item for the view's current index, and it must be
    // the same interface that a search of its children returns.
    QAccessibleInterface* focused = list()->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, item(row("Site", "wait")));
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(focused->state().selected);
    EXPECT_FALSE(item(row("Site"))->state().focused);
    // Away from the list, no row has focus.
    pane->settingsRow()->setFocus();
    EXPECT_EQ(list()->focusChild(), nullptr);
    EXPECT_FALSE(item(row("Site", "wait"))->state().focused);
}

// The menu's tooltip is its plain name, "Project actions"; the others name their keys.
TEST_F(ListAccessibleTest, PaintedButtonsNameTheirKeysInTheirTooltips) {
    showList();
    // Rows are given as functions so each one is looked up when its case runs.
    const QList<std::tuple<std::function<QModelIndex()>, Button, QString>> cases{
        {[&] { return row("Site"); }, Button::menu, "Project actions"},
        {[&] { return row("Site", "wait"); }, Button::toggle, "Start (Enter)"},
        {[&] { return row("gone"); }, Button::retry, "Retry (Enter)"},
        {[&] { return row("gone"); }, Button::dismiss, "Dismiss (Delete)"},
    };
    for (const auto& [rowOf, button, tip] : cases) {
        SCOPED_TRACE(tip.toStdString());
        const QPoint centre = buttonCentre(rowOf(), button);
        // The buttons are painted, not widgets, so a hover is imitated with a ToolTip help event
        // at the button's centre, in viewport coordinates, plus its global position.
        QHelpEvent help(QEvent::ToolTip, centre, view().viewport()->mapToGlobal(centre));
        QApplication::sendEvent(view().viewport(), &help);
        EXPECT_EQ(QToolTip::text(), tip);
        // Hiding the tip keeps the next case from reading the text left by this one.
        QToolTip::hideText();
    }
}
