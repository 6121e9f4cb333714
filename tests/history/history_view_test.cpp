// The launch history under a launch target's steps: its rows, the change summary, and the roll back
// confirmation, driven as a person would.

#include "base/theme.h"
#include "models/launch_step.h"
#include "widgets/confirmation_dialog.h"
#include "widgets/launch_status/launch_history_view.h"
#include "widgets/launch_status/launch_status_widget.h"
#include "widgets/pane_header.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Derives every figure from the id. For id 2: 12 files, 240,000 bytes, 2500 ms, and 2 changed plus
// 1 added, which the row shows as "3 changed". The hash is 64 copies of a letter chosen by id mod
// 6, so ids 1 to 4 get distinct hashes.
LaunchHistoryEntry entry(qint64 id, bool success, const QDateTime& time) {
    LaunchHistoryEntry e;
    e.id = id;
    e.target = QStringLiteral("/sites/blog:production");
    e.domain = QStringLiteral("blog.example.org");
    e.time = time;
    e.success = success;
    e.bundleHash = QString(64, QLatin1Char('a' + static_cast<char>(id % 6)));
    e.fileCount = 10 + id;
    e.totalBytes = 120'000 * id;
    e.durationMs = 2300 + 100 * id;
    e.changed = id;
    e.added = 1;
    if (!success) {
        e.failedStep = QStringLiteral("Uploading missing parts");
        e.failureMessage = QStringLiteral("Exception: Request failed: 503");
    }
    return e;
}

// Newest first: a roll back (online now), a failure, and two earlier successes.
QList<LaunchHistoryEntry> sampleHistory() {
    // The four entries sit one hour apart. The roll back is newest and points at entry 1, so its
    // title names the oldest launch's time.
    const QDateTime base(QDate(2026, 12, 16), QTime(9, 30, 0));
    LaunchHistoryEntry rollback = entry(4, true, base.addSecs(3 * 3600));
    rollback.kind = LaunchHistoryEntry::Kind::rollback;
    rollback.rolledBackFrom = 1;
    return {rollback, entry(3, false, base.addSecs(2 * 3600)), entry(2, true, base.addSecs(3600)),
            entry(1, true, base)};
}

// Gives an empty string when the object has no accessible interface.
QString accessibleText(QObject* object, QAccessible::Text which) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
    return interface != nullptr ? interface->text(which) : QString();
}

class HistoryViewTest : public ::testing::Test {
protected:
    // The view must be shown and exposed before the tests start, because they select rows and
    // check labels by visibility.
    void SetUp() override {
        view = std::make_unique<LaunchHistoryView>();
        view->resize(560, 520);
        view->setDomain(QStringLiteral("blog.example.org"));
        view->setEntries(sampleHistory());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        // A confirmation left open by a test is rejected before the view goes away.
        if (ConfirmationDialog* dialog = view->openConfirmation()) {
            dialog->reject();
        }
        view.reset();
    }
    // Hidden rows are skipped. The rest are sorted by vertical position, because findChildren need
    // not return children in their on-screen order.
    [[nodiscard]] QList<QFrame*> rows() const {
        QList<QFrame*> shown;
        for (QFrame* row : view->findChildren<QFrame*>(QStringLiteral("historyRow"))) {
            if (row->isVisible()) {
                shown.append(row);
            }
        }
        std::sort(shown.begin(), shown.end(), [](QFrame* a, QFrame* b) { return a->y() < b->y(); });
        return shown;
    }
    [[nodiscard]] static QPushButton* rollbackOf(QFrame* row) {
        return row->findChild<QPushButton*>(QStringLiteral("rollbackButton"));
    }

    std::unique_ptr<LaunchHistoryView> view;
};

} // namespace

// Only the rows for entries 2 and 1 offer roll back. The newest entry is what is online now, and
// the failed launch has no bundle to return to.
TEST_F(HistoryViewTest, RowsShowEachEntryAndOfferRollBackOnEarlierSuccessesOnly) {
    const QList<QFrame*> shown = rows();
    ASSERT_EQ(shown.size(), 4);
    struct Expected {
        const char* title;
        const char* details;
        bool live;
        bool rollback;
    };
    const QList<Expected> expected{
        {"16 Dec 2026, 12:30:00 · Roll back to the launch of 16 Dec 2026, 09:30:00",
         "14 files · 480.0 kB · 5 changed · 2.7 s", true, false},
        {"16 Dec 2026, 11:30:00 · Launch",
         "Failed at Uploading missing parts: Exception: Request failed: 503", false, false},
        {"16 Dec 2026, 10:30:00 · Launch", "12 files · 240.0 kB · 3 changed · 2.5 s", false, true},
        {"16 Dec 2026, 09:30:00 · Launch", "11 files · 120.0 kB · 2 changed · 2.4 s", false, true},
    };
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(shown[i]->findChild<QLabel*>(QStringLiteral("historyTitle"))->text(),
                  QString::fromUtf8(expected[i].title));
        EXPECT_EQ(shown[i]->findChild<QLabel*>(QStringLiteral("historyDetails"))->text(),
                  QString::fromUtf8(expected[i].details));
        EXPECT_EQ(shown[i]->findChild<QLabel*>(QStringLiteral("historyLive")) != nullptr, expected[i].live);
        EXPECT_EQ(rollbackOf(shown[i]) != nullptr, expected[i].rollback);
        // Screen readers hear what the row shows, as an item of the history's list.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown[i])->role(), QAccessible::ListItem);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(shown[i]->parentWidget())->role(), QAccessible::List);
        EXPECT_EQ(accessibleText(shown[i], QAccessible::Description), QString::fromUtf8(expected[i].details));
        EXPECT_EQ(shown[i]->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }
    EXPECT_EQ(accessibleText(shown[2], QAccessible::Name),
              QStringLiteral("Launch of 16 Dec 2026, 10:30:00, succeeded"));
    EXPECT_EQ(accessibleText(rollbackOf(shown[3]), QAccessible::Name),
              QStringLiteral("Roll back to the launch of 16 Dec 2026, 09:30:00"));

    // While a launch of the target runs, nothing can be rolled back.
    view->setRollbackEnabled(false);
    // The rows are looked up again, since a change of state may have rebuilt them.
    EXPECT_FALSE(rollbackOf(rows()[2])->isEnabled());
    view->setRollbackEnabled(true);
    EXPECT_TRUE(rollbackOf(rows()[2])->isEnabled());

    // One file is "1 file"; a roll back to a launch no longer in the history says so.
    LaunchHistoryEntry single = entry(7, true, QDateTime(QDate(2026, 12, 17), QTime(8, 0, 0)));
    single.fileCount = 1;
    single.kind = LaunchHistoryEntry::Kind::rollback;
    single.rolledBackFrom = 2;
    view->setEntries({single});
    // The new rows may be laid out later, so the test waits for them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows().size() == 1; }));
    EXPECT_TRUE(
        rows()[0]->findChild<QLabel*>(QStringLiteral("historyDetails"))->text().startsWith("1 file · "));
    EXPECT_EQ(rows()[0]->findChild<QLabel*>(QStringLiteral("historyTitle"))->text(),
              QStringLiteral("17 Dec 2026, 08:00:00 · Roll back to an earlier launch"));

    view->setEntries({});
    EXPECT_TRUE(rows().isEmpty());
    // With no entries, the empty-history label takes the rows' place.
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("historyEmpty"))->isVisible());
}

TEST_F(HistoryViewTest, RollBackAsksFirstNamingTheDomainAndTheTime) {
    QSignalSpy confirmed(view.get(), &LaunchHistoryView::rollbackConfirmed);
    struct Case {
        const char* how;
        qsizetype row;
        bool confirm;
        std::optional<qint64> rolledBackTo;
    };
    // Row 3 holds entry 1 and row 2 holds entry 2. The first case cancels, so only the two
    // confirmations emit, carrying ids 1 and 2.
    for (const Case& c : {Case{"cancelled by Enter", 3, false, std::nullopt}, Case{"confirmed", 3, true, 1},
                          Case{"confirmed from the keyboard", 2, true, 2}}) {
        SCOPED_TRACE(c.how);
        confirmed.clear();
        QPushButton* button = rollbackOf(rows()[c.row]);
        if (QString::fromUtf8(c.how).contains("keyboard")) {
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        } else {
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ConfirmationDialog* dialog = view->openConfirmation();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QString time =
            c.row == 3 ? QStringLiteral("16 Dec 2026, 09:30:00") : QStringLiteral("16 Dec 2026, 10:30:00");
        // The file counts 11 and 12 follow from entry's rule of 10 plus id.
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogContent"))->text(),
                  QStringLiteral(
                      "Publish the launch of %1 on blog.example.org again?\n\nIts %2 files replace what "
                      "blog.example.org shows now. Nothing is uploaded when the service still holds them.")
                      .arg(time)
                      .arg(c.row == 3 ? 11 : 12));
        EXPECT_EQ(accessibleText(dialog, QAccessible::Name), QStringLiteral("Roll Back"));
        if (c.confirm) {
            // Enter alone cancels (the default is the safe button); the filled one is pressed on purpose.
            EXPECT_TRUE(dialog->cancelButton()->isDefault());
            EXPECT_FALSE(dialog->confirmButton()->isDefault());
            dialog->confirmButton()->setFocus();
            QTest::keyClick(dialog->confirmButton(), Qt::Key_Space);
        } else {
            QTest::keyClick(dialog, Qt::Key_Return);
        }
        // The dialog may close after the key press is handled, so the test waits for it to go.
        ASSERT_TRUE(QTest::qWaitFor([&]() { return view->openConfirmation() == nullptr; }));
        ASSERT_EQ(confirmed.size(), c.rolledBackTo ? 1 : 0);
        if (c.rolledBackTo) {
            // The signal's single argument carries the chosen entry, and its id names the launch
            // to return to.
            EXPECT_EQ(confirmed.first().first().value<LaunchHistoryEntry>().id, *c.rolledBackTo);
        }
    }

    // A target that cannot roll back offers it on no row and says why.
    view->setRollbackUnavailable(QStringLiteral("Not here."));
    QCoreApplication::processEvents(); // the new rows laid out
    for (QFrame* row : rows()) {
        EXPECT_EQ(rollbackOf(row), nullptr);
    }
    EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("rollbackUnavailable"))->text(),
              QStringLiteral("Not here."));
    view->setRollbackUnavailable(QString());
    QCoreApplication::processEvents();
    // Clearing the reason brings the roll back buttons back.
    ASSERT_NE(rollbackOf(rows()[3]), nullptr);

    // A target that keeps its releases (a folder, a server) switches back to one and says so.
    view->setKeepsReleases(true);
    ASSERT_NE(rollbackOf(rows()[3]), nullptr);
    QTest::mouseClick(rollbackOf(rows()[3]), Qt::LeftButton);
    ConfirmationDialog* dialog = view->openConfirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(
        dialog->findChild<QLabel*>(QStringLiteral("dialogContent"))
            ->text()
            .endsWith(QStringLiteral("shows now. Its release is still kept there: nothing is uploaded.")));
    dialog->reject();
}

TEST_F(HistoryViewTest, TheChangeSummaryListsTheChangedPathsOnDemand) {
    ChangeSummary summary;
    summary.added = {"new.html"};
    summary.changed = {"index.html", "css/site.css"};
    summary.removed = {"old.html"};
    // 2,400,000 bytes show as "about 2.4 MB", in decimal units.
    summary.probableUploadBytes = 2'400'000;
    view->setChanges(summary, sampleHistory().first());
    auto* label = view->findChild<QLabel*>(QStringLiteral("changeSummary"));
    auto* toggle = view->findChild<QToolButton*>(QStringLiteral("showChangedFiles"));
    auto* files = view->findChild<QPlainTextEdit*>(QStringLiteral("changedFiles"));
    EXPECT_EQ(label->text(),
              QStringLiteral("Since the launch of 16 Dec 2026, 12:30:00: 1 added, 2 changed, 1 removed "
                             "· about 2.4 MB to upload"));
    EXPECT_EQ(accessibleText(label, QAccessible::Description), label->text());
    ASSERT_TRUE(toggle->isVisible());
    EXPECT_FALSE(files->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(files->isVisible());
    // Each path is listed on its own line, marked + when added, ~ when changed and - when removed,
    // in that order.
    EXPECT_EQ(files->toPlainText(), QStringLiteral("+ new.html\n~ index.html\n~ css/site.css\n- old.html"));

    // An empty summary says "no changes", and the toggle and the list both hide.
    view->setChanges(ChangeSummary{}, sampleHistory().first());
    EXPECT_EQ(label->text(), QStringLiteral("Since the launch of 16 Dec 2026, 12:30:00: no changes"));
    EXPECT_FALSE(toggle->isVisible());
    EXPECT_FALSE(files->isVisible());
}

// The launch view with a history, as the right pane shows it; written to $VORN_SCREENSHOT_DIR when it is set
// (docs/screenshots/history-light.png and -dark.png come from here).
TEST(HistoryScreenshotTest, TheLaunchViewWithAHistoryInBothThemes) {
    // The guard restores the light theme when the test leaves, even through a failed assertion.
    const auto restore = qScopeGuard([] { Theme::apply(Theme::Brightness::light); });
    for (const auto& [brightness, name] :
         {std::pair{Theme::Brightness::light, "light"}, std::pair{Theme::Brightness::dark, "dark"}}) {
        Theme::apply(brightness);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette surface = page.palette();
        // The page is filled with the surface colour, so the corner pixel checked below shows the
        // page itself.
        surface.setColor(QPalette::Window, Theme::current().colour(ColourRole::surface));
        page.setPalette(surface);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new PaneHeader(Icons::Name::upload);
        header->setTexts(QStringLiteral("production"), QStringLiteral("blog.example.org"));
        auto* steps = new LaunchStatusWidget;
        QList<LaunchStep> done;
        for (const char* title : {"Running build task", "Discovering protocol", "Creating bundle",
                                  "Suggesting bundle", "Uploading missing parts", "Finalizing launch"}) {
            LaunchStep step;
            step.title = QString::fromUtf8(title);
            step.status = LaunchStepStatus::completed;
            // Every step gets the same start and a 400 ms length, so the drawing does not depend
            // on when the test runs.
            step.startTime = QDateTime(QDate(2026, 12, 16), QTime(12, 30, 0));
            step.endTime = step.startTime.addMSecs(400);
            done.append(step);
        }
        steps->setSteps(done);
        auto* history = new LaunchHistoryView;
        history->setDomain(QStringLiteral("blog.example.org"));
        history->setEntries(sampleHistory());
        ChangeSummary summary;
        summary.added = {"posts/new-post.html"};
        summary.changed = {"index.html", "feed.xml"};
        summary.probableUploadBytes = 48'200;
        history->setChanges(summary, sampleHistory().first());
        layout->addWidget(header);
        layout->addWidget(steps, 3);
        layout->addWidget(history, 2);
        page.resize(760, 860);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        // The short wait lets pending paint events run before the grab.
        QTest::qWait(50);
        const QImage image = page.grab().toImage();
        // The lower part (the history) holds drawn text and icons, not one flat colour.
        QSet<QRgb> colours;
        // Every third pixel of the lower half is sampled, which is enough to tell drawn content
        // from a flat fill.
        for (int y = image.height() / 2; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                colours.insert(image.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 20);
        EXPECT_EQ(image.pixelColor(2, image.height() - 2), Theme::current().colour(ColourRole::surface));
        // The image is saved only when the screenshot folder variable is set, once per theme.
        if (const QString folder = qEnvironmentVariable("VORN_SCREENSHOT_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(
                image.save(QDir(folder).filePath(QStringLiteral("history-%1.png").arg(QLatin1String(name)))));
        }
    }
}
