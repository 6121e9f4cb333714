#include "base/theme.h"
#include "home_fixture.h"
#include "widgets/icon_button.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

const QByteArray threeTasks = R"({"name": "A", "scripts": {"ok": "x", "fail": "x", "wait": "x"}})";

QModelIndex topLevel(const ProjectListModel& model, int row) {
    return model.index(row, 0);
}

} // namespace

TEST_F(HomeTest, AnEmptyListShowsTheHintBubbleAndTheEntryPoints) {
    startHub();
    LeftPane& leftPane = showLeftPane();

    EXPECT_EQ(model().rowCount(), 0);
    auto* hint = leftPane.findChild<QWidget*>(QStringLiteral("hintBubble"));
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(leftPane.findChild<QLabel*>(QStringLiteral("hintText"))->text(), "Create or import a project");
    EXPECT_EQ(leftPane.findChild<QLabel*>(QStringLiteral("paneTitle"))->text(), "Projects");
    auto* create = leftPane.findChild<IconButton*>(QStringLiteral("createButton"));
    auto* import = leftPane.findChild<IconButton*>(QStringLiteral("importButton"));
    // The tooltips and names are the buttons' own words; the keys are told in their descriptions.
    EXPECT_EQ(create->toolTip(), "Create");
    EXPECT_EQ(import->toolTip(), "Import");
    EXPECT_EQ(create->accessibleDescription(), "Shortcut: Ctrl+N");
    EXPECT_EQ(import->accessibleDescription(), "Shortcut: Ctrl+O");
    EXPECT_EQ(create->accessibleName(), "Create");
    EXPECT_EQ(import->accessibleName(), "Import");
    EXPECT_EQ(create->colourRole(), ColourRole::onSurface);

    // Create opens the creation form and turns its button to the primary colour; Import asks the screen.
    QSignalSpy importRequests(&leftPane, &LeftPane::importRequested);
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_TRUE(std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()));
    EXPECT_EQ(create->colourRole(), ColourRole::primary);
    QTest::mouseClick(import, Qt::LeftButton);
    EXPECT_EQ(importRequests.size(), 1);

    // Settings: the row is highlighted while the form is open, and the creation form gave way. A screen
    // reader meets a button (not a check box to toggle) that says when its form is open.
    auto* settings = leftPane.findChild<QAbstractButton*>(QStringLiteral("settingsRow"));
    EXPECT_EQ(settings->text(), "Settings");
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(settings);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Button);
    EXPECT_FALSE(read->state().checkable);
    EXPECT_EQ(read->text(QAccessible::Description), "Shortcut: Ctrl+,");
    QTest::mouseClick(settings, Qt::LeftButton);
    EXPECT_TRUE(std::holds_alternative<PaneMode::Settings>(hub->rightPaneMode()));
    const QImage open = settings->grab().toImage();
    EXPECT_EQ(read->text(QAccessible::Description), "Open. Shortcut: Ctrl+,");
    EXPECT_FALSE(std::holds_alternative<PaneMode::CreatingProject>(hub->rightPaneMode()));
    EXPECT_EQ(create->colourRole(), ColourRole::onSurface);
    hub->hideSettings();
    EXPECT_NE(settings->grab().toImage(), open);
    EXPECT_EQ(read->text(QAccessible::Description), "Shortcut: Ctrl+,");
}

TEST_F(HomeTest, ACreationShowsAnImportingRowUntilItEnds) {
    installGatedBun();
    startHub();
    LeftPane& leftPane = showLeftPane();
    auto creation = hub->createAndAddProject(home.path(), QStringLiteral("site"), ProjectType::hugo);

    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; }));
    const QModelIndex importing = topLevel(model(), 0);
    EXPECT_EQ(ProjectListModel::kind(importing), RowKind::importing);
    EXPECT_EQ(importing.data().toString(), "site");
    EXPECT_EQ(importing.data(ProjectListModel::SubtitleRole).toString(), "Importing...");
    // The project exists in the hub's list but is not shown as a project yet, and the hint is gone.
    EXPECT_EQ(hub->projects().size(), 1);
    EXPECT_FALSE(leftPane.findChild<QWidget*>(QStringLiteral("hintBubble"))->isVisible());

    openGate();
    QCoro::waitFor(std::move(creation));
    // The failed creation shows as the project with its failed "create" task.
    ASSERT_EQ(topLevelTitles(), QStringList{"site"});
    const QModelIndex task = row(QStringLiteral("site"), QStringLiteral("create"));
    EXPECT_EQ(task.data(ProjectListModel::SubtitleRole).toString(), "Exit: 1");
}

TEST_F(HomeTest, ErrorRowsRetryAndDismiss) {
    const QString a = makeProject("a", R"({"name": "A"})");
    const QString late = QDir(home.path()).filePath(QStringLiteral("late"));
    const QString gone = QDir(home.path()).filePath(QStringLiteral("gone"));
    store({a, late, gone});
    startHub();
    showLeftPane();

    ASSERT_EQ(topLevelTitles(), (QStringList{"late", "gone", "A"}));
    const QModelIndex lateRow = row(QStringLiteral("late"));
    EXPECT_EQ(ProjectListModel::kind(lateRow), RowKind::importError);
    EXPECT_EQ(lateRow.data(ProjectListModel::SubtitleRole).toString(), "package.json not found at " + late);
    EXPECT_TRUE(shows(rowImage(lateRow), Theme::current().colour(ColourRole::error)));

    // Retry after the folder appeared: the error row becomes the project.
    makeProject("late", R"({"name": "Late"})");
    clickButton(lateRow, Button::retry);
    ASSERT_TRUE(waitUntil([&] {
        return topLevelTitles() == QStringList{"gone", "Late", "A"};
    })) << topLevelTitles().join(',').toStdString();

    // Retry while it is still missing: a new error text. Dismiss: the row and the stored entry go.
    clickButton(row(QStringLiteral("gone")), Button::retry);
    ASSERT_TRUE(waitUntil([&] {
        return row(QStringLiteral("gone"))
            .data(ProjectListModel::SubtitleRole)
            .toString()
            .startsWith("Failed to reload: ");
    }));
    clickButton(row(QStringLiteral("gone")), Button::dismiss);
    EXPECT_EQ(topLevelTitles(), (QStringList{"Late", "A"}));
    ASSERT_TRUE(waitUntil([&] { return !storedFolders().contains("gone"); }));
}

TEST_F(HomeTest, TaskRowsShowTheirStatus) {
    installStandInBun();
    makeProject("a", threeTasks);
    writeScript("a", "ok", "echo fine\n");
    writeScript("a", "fail", "echo broken\nexit 2\n");
    writeScript("a", "wait", "sleep 30\n");
    store({QDir(home.path()).filePath("a")});
    startHub();
    showLeftPane();
    const Theme& theme = Theme::current();

    // Idle: no subtitle, a play button at on-surface 60 %.
    const QModelIndex ok = row("A", "ok");
    EXPECT_FALSE(ok.data(ProjectListModel::SubtitleRole).isValid());

    struct Case {
        const char* task;
        TaskStatus settled;
        QVariant subtitle;
        QColor shown;      // a colour that only this state paints in the row
        QColor background; // the row's own background, when it has one
    };
    const QList<Case> cases{
        {"ok", TaskStatus::success, QVariant(), theme.colour(ColourRole::success), {}},
        {"fail", TaskStatus::failed, QStringLiteral("Exit: 2"), theme.colour(ColourRole::onErrorContainer),
         theme.colour(ColourRole::errorContainer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        clickButton(row("A", c.task), Button::toggle);
        ASSERT_TRUE(waitUntil(
            [&] { return hub->projects()[0].tasks()[row("A", c.task).row()].status == c.settled; }));
        // Away from the row, so that the selection's own colours are not what is read.
        hub->showSettings();
        const QModelIndex index = row("A", c.task);
        EXPECT_EQ(index.data(ProjectListModel::SubtitleRole), c.subtitle);
        const QImage image = rowImage(index);
        EXPECT_TRUE(shows(image, c.shown));
        if (c.background.isValid()) {
            EXPECT_TRUE(shows(image, c.background));
        }
    }
    // A success shows no error colours; an idle row no green.
    EXPECT_FALSE(shows(rowImage(row("A", "ok")), theme.colour(ColourRole::errorContainer)));
    EXPECT_FALSE(shows(rowImage(row("A", "wait")), theme.colour(ColourRole::success)));

    // Running: "Running...", a stop button; the press selected the row.
    clickButton(row("A", "wait"), Button::toggle);
    ASSERT_TRUE(
        waitUntil([&] { return row("A", "wait").data(ProjectListModel::SubtitleRole) == "Running..."; }));
    EXPECT_TRUE(row("A", "wait").data(ProjectListModel::SelectedRole).toBool());
    EXPECT_TRUE(shows(rowImage(row("A", "wait")), theme.colour(ColourRole::primaryContainer)));
    // Stopped: idle again, no subtitle.
    clickButton(row("A", "wait"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].tasks()[2].status == TaskStatus::idle; }));
    EXPECT_FALSE(row("A", "wait").data(ProjectListModel::SubtitleRole).isValid());
}

TEST_F(HomeTest, SitesAndTheLaunchRowActOnTheirProject) {
    makeProject(
        "a",
        R"({"name": "A", "vorn": {"sites": {"prod": {"domain": "a.example", "service": "s.example"}}}})");
    makeProject("b", R"({"name": "B", "scripts": {"dev": "x"}})");
    store({QDir(home.path()).filePath("a"), QDir(home.path()).filePath("b")});
    startHub();
    showLeftPane();

    // A project with a site has no "Launch" row; one without has it, after its tasks.
    EXPECT_EQ(model().rowCount(row("A")), 1);
    const QModelIndex prod = row("A", "prod");
    EXPECT_EQ(prod.data(ProjectListModel::SubtitleRole).toString(), "a.example");
    ASSERT_EQ(model().rowCount(row("B")), 2);
    EXPECT_EQ(ProjectListModel::kind(model().index(1, 0, row("B"))), RowKind::addLaunch);

    clickRow(prod);
    ASSERT_TRUE(hub->selectedSite());
    EXPECT_EQ(hub->selectedSite()->name, "prod");
    EXPECT_TRUE(prod.data(ProjectListModel::SelectedRole).toBool());
    // The project row does nothing when tapped: the selection stays, in the hub and in the view.
    clickRow(row("A"));
    ASSERT_TRUE(hub->selectedSite());
    EXPECT_EQ(hub->selectedSite()->name, "prod");
    EXPECT_EQ(view().selectionModel()->selectedIndexes(), QModelIndexList{prod});

    clickRow(row("B", "Launch"));
    const auto* adding = std::get_if<PaneMode::AddingLaunchTarget>(&hub->rightPaneMode());
    ASSERT_TRUE(adding);
    EXPECT_EQ(adding->project.name(), "B");
    // The "Launch" row opened the form; it did not select anything.
    EXPECT_FALSE(hub->selectedSite());
}

TEST_F(HomeTest, TheRemoveDialogAsksFirst) {
    struct Case {
        const char* button;
        QStringList remaining;
        QStringList stored;
    };
    for (const Case& c : {Case{"cancelButton", {"A", "B"}, {"a", "b"}}, Case{"removeButton", {"B"}, {"b"}}}) {
        SCOPED_TRACE(c.button);
        tester.reset();
        pane.reset();
        hub.reset();
        const QString a = makeProject("a", R"({"name": "A"})");
        const QString b = makeProject("b", R"({"name": "B"})");
        store({a, b});
        startHub();
        LeftPane& leftPane = showLeftPane();

        clickButton(row("A"), Button::menu);
        QMenu* menu = leftPane.openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QStringList entries;
        for (QAction* action : menu->actions()) {
            entries << action->text();
        }
        EXPECT_EQ(entries, (QStringList{"Configure", "Manage files", "Remove from list"}));
        QAction* remove = menu->findChild<QAction*>(QStringLiteral("remove"));
        ASSERT_NE(remove, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());

        RemoveProjectDialog* dialog = leftPane.openRemoveDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Remove Project");
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogContent"))->text(),
                  "Remove \"A\" from the list?\n\nThis will not delete the project files.");
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return topLevelTitles() == c.remaining; }))
            << topLevelTitles().join(',').toStdString();
        ASSERT_TRUE(waitUntil([&] { return storedFolders() == c.stored; }));
        EXPECT_TRUE(waitUntil([&] { return leftPane.openRemoveDialog() == nullptr; }));
    }
}

TEST_F(HomeTest, ReorderingThroughDropsKeepsAHiddenProjectInPlace) {
    // Drops are given to the model as the view gives them: a top-level row (an insertion point), or a row
    // inside a project's block. A creation under way holds the first place of the full list, hidden.
    struct Move {
        const char* name;
        const char* dragged;
        int row;                 // -1: dropped on the list's empty end
        const char* intoBlockOf; // dropped inside this project's block at `row`, else at top level
        QStringList stored;      // the full list as saved afterwards; empty when nothing is saved
    };
    const QList<Move> moves{
        {"first to last", "A", 3, nullptr, {"site", "b", "c", "a"}},
        {"last to first", "C", 0, nullptr, {"site", "c", "a", "b"}},
        {"down by one", "A", 2, nullptr, {"site", "b", "a", "c"}},
        {"onto the empty end", "B", -1, nullptr, {"site", "a", "c", "b"}},
        {"into the lower half of C", "A", 2, "C", {"site", "b", "c", "a"}},
        {"into the upper half of B", "C", 0, "B", {"site", "a", "c", "b"}},
        {"onto its own place", "B", 1, nullptr, {}},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.name);
        tester.reset();
        pane.reset();
        hub.reset();
        openGate();
        installGatedBun();
        QFile::remove(QDir(home.path()).filePath("gate"));
        QStringList paths;
        for (const char* name : {"A", "B", "C"}) {
            paths << makeProject(QString::fromLatin1(name).toLower(),
                                 QByteArray(R"({"name": ")") + name +
                                     R"(", "scripts": {"one": "x", "two": "x"}})");
        }
        QDir(QDir(home.path()).filePath("site")).removeRecursively();
        store(paths);
        startHub();
        showLeftPane();
        auto creation = hub->createAndAddProject(home.path(), QStringLiteral("site"), ProjectType::hugo);
        ASSERT_TRUE(waitUntil([&] { return hub->projects().size() == 4; }));
        ASSERT_EQ(model().visibleProjectCount(), 3);
        const int firstProjectRow = model().rowCount() - 3;

        std::unique_ptr<QMimeData> data(model().mimeData({row(QString::fromLatin1(move.dragged))}));
        ASSERT_NE(data, nullptr);
        const QModelIndex parent =
            move.intoBlockOf ? row(QString::fromLatin1(move.intoBlockOf)) : QModelIndex();
        const int dropRow = move.intoBlockOf || move.row < 0 ? move.row : firstProjectRow + move.row;
        ASSERT_TRUE(model().canDropMimeData(data.get(), Qt::MoveAction, dropRow, 0, parent));
        QSignalSpy moved(&model(), &QAbstractItemModel::rowsMoved);
        QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
        EXPECT_TRUE(model().dropMimeData(data.get(), Qt::MoveAction, dropRow, 0, parent));
        // The view sees one move of the project's row, never a removal and a new row.
        EXPECT_EQ(moved.size(), move.stored.isEmpty() ? 0 : 1);
        EXPECT_EQ(removed.size(), 0);

        QStringList expectedVisible = move.stored.isEmpty() ? QStringList{"a", "b", "c"} : move.stored.mid(1);
        EXPECT_EQ(topLevelTitles().mid(1).join(',').toLower(), expectedVisible.join(','));
        const QStringList expectedStored = move.stored.isEmpty() ? QStringList{"a", "b", "c"} : move.stored;
        ASSERT_TRUE(waitUntil([&] { return storedFolders() == expectedStored; }))
            << storedFolders().join(',').toStdString();
        openGate();
        QCoro::waitFor(std::move(creation));
    }
}

TEST_F(HomeTest, UpdatesKeepTheSelectionTheScrollPositionAndAnOpenMenu) {
    installStandInBun();
    QStringList paths;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("p%1").arg(i);
        paths << makeProject(name, QByteArray(R"({"name": ")") + name.toUtf8() +
                                       R"(", "scripts": {"slow": "x", "quick": "x", "other": "x"}})");
        writeScript(name, "slow", "sleep 0.8\nexit 3\n");
        writeScript(name, "quick", "echo quick\n");
    }
    store(paths);
    startHub();
    LeftPane& leftPane = showLeftPane(340, 420);

    // p0's "slow" runs (its press selected it); then the user picks a row far down the list.
    clickButton(row("p0", "slow"), Button::toggle);
    ASSERT_TRUE(
        waitUntil([&] { return row("p0", "slow").data(ProjectListModel::SubtitleRole) == "Running..."; }));
    const QModelIndex picked = row("p7", "other");
    clickRow(picked);
    ASSERT_TRUE(hub->selectedTask());
    EXPECT_EQ(hub->selectedTask()->name, "other");
    clickButton(row("p6"), Button::menu);
    QPointer<QMenu> menu = leftPane.openMenu();
    ASSERT_TRUE(menu);
    const int scroll = view().verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // p0's task ends with exit code 3: one row changes; the selection, the scroll position and the menu stay.
    QSignalSpy rowChanges(&model(), &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].tasks()[0].status == TaskStatus::failed; }));
    ASSERT_EQ(rowChanges.size(), 1);
    EXPECT_EQ(rowChanges[0][0].value<QModelIndex>(), row("p0", "slow"));
    // It names what a status change alters, so that views redraw only that.
    EXPECT_EQ(rowChanges[0][2].value<QList<int>>(),
              (QList<int>{ProjectListModel::StatusRole, ProjectListModel::SubtitleRole}));
    EXPECT_EQ(row("p0", "slow").data(ProjectListModel::SubtitleRole), "Exit: 3");
    EXPECT_EQ(view().selectionModel()->selectedIndexes(), QModelIndexList{picked});
    EXPECT_EQ(hub->selectedTask()->name, "other");
    EXPECT_TRUE(picked.data(ProjectListModel::SelectedRole).toBool());
    EXPECT_EQ(view().verticalScrollBar()->value(), scroll);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());

    // The menu still acts on its project.
    QAction* configure = menu->findChild<QAction*>(QStringLiteral("configure"));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(configure).center());
    const auto* configuring = std::get_if<PaneMode::ConfiguringProject>(&hub->rightPaneMode());
    ASSERT_TRUE(configuring);
    EXPECT_EQ(configuring->project.name(), "p6");
}

TEST_F(HomeTest, OutputRepaintsNothingInTheList) {
    installStandInBun();
    makeProject("a", R"({"name": "A", "scripts": {"chatty": "x"}})");
    writeScript("a", "chatty", "i=0\nwhile [ $i -lt 40 ]; do echo line $i; i=$((i+1)); sleep 0.02; done\n");
    store({QDir(home.path()).filePath("a")});
    startHub();
    showLeftPane();

    int outputs = 0;
    QObject::connect(hub.get(), &ProjectProvider::taskOutputAppended, hub.get(), [&] { ++outputs; });
    QSignalSpy rowChanges(&model(), &QAbstractItemModel::dataChanged);
    clickButton(row("A", "chatty"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].tasks()[0].status == TaskStatus::success; }));

    // Output arrived dozens of times; the list changed for the start (status and selection) and the end only,
    // each time on the task's own row.
    EXPECT_GT(outputs, 10);
    EXPECT_LE(rowChanges.size(), 3);
    for (const QList<QVariant>& change : rowChanges) {
        EXPECT_EQ(change[0].value<QModelIndex>(), row("A", "chatty"));
    }
}
