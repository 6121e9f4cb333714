// The right pane at work: a task's output in the terminal, a launch's steps as they come, and the team
// question answered from its tile.

#include "home_fixture.h"
#include "models/build_task.h"
#include "protocol/hash_cache.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/fake_hosting_service.h"
#include "support/opened_urls.h"
#include "support/stand_in_bun.h"
#include "widgets/forms/form_parts.h"
#include "widgets/right_pane.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextBrowser>
#include <algorithm>

namespace {

constexpr auto apiKey = "key-1";
constexpr qsizetype mib = 1024 * 1024;

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

class RightPaneTest : public HomeTest {
protected:
    void startService(const QList<Team>& teams = {}) {
        FakeHostingService::trustInProcess();
        service = std::make_unique<FakeHostingService>();
        service->addApiKey(apiKey, teams);
    }

    // A project whose launch target "live" publishes its public/ folder to the fake service.
    QString makeSiteProject(const QString& name) {
        const QString folder =
            makeProject(name, QStringLiteral(R"({"name": "%1", "vorn": {"directory": "public",
                "sites": {"live": {"domain": "%1.example", "service": "%2"}}}})")
                                  .arg(name, service->service())
                                  .toUtf8());
        home.writeFile(name + "/public/index.html", "<h1>" + name.toUtf8() + "</h1>");
        return folder;
    }

    // "blog": a build script (`buildScript`, run by the stand-in runtime) and a launch target "live" that
    // publishes its public/ folder.
    QString makeBuildingProject(const QByteArray& buildScript) {
        const QString folder = makeProject(
            "blog", QStringLiteral(R"({"name": "blog", "scripts": {"build": "x"}, "vorn": {"directory":
                "public", "sites": {"live": {"domain": "blog.example", "service": "%1"}}}})")
                        .arg(service->service())
                        .toUtf8());
        writeScript("blog", "build", buildScript);
        return folder;
    }

    void storeKey() const {
        ASSERT_TRUE(credentialStoreReady());
        QCoro::waitFor(
            PreferencesService::instance().setApiKeys({{service->service(), QString::fromLatin1(apiKey)}}));
    }

    [[nodiscard]] RightPane& right() const { return *screen->rightPane(); }

    template <typename T = QWidget> [[nodiscard]] T* shown(const char* name) const {
        T* found = right().findChild<T*>(QString::fromLatin1(name));
        return found != nullptr && found->isVisible() ? found : nullptr;
    }

    // The launch view's step tiles, top to bottom; a tile added within the current turn of the event loop
    // is not shown yet, but it is in its place.
    [[nodiscard]] QList<QWidget*> tiles() const {
        QList<QWidget*> found = right().findChildren<QWidget*>(QStringLiteral("launchStepTile"));
        const auto place = [](QWidget* tile) { return tile->parentWidget()->layout()->indexOf(tile); };
        std::sort(found.begin(), found.end(), [&](QWidget* a, QWidget* b) { return place(a) < place(b); });
        return found;
    }
    [[nodiscard]] static QString titleOf(const QWidget* tile) {
        return tile->findChild<QLabel*>(QStringLiteral("stepTitle"))->text();
    }

    [[nodiscard]] QString terminalText() const {
        return right().findChild<QPlainTextEdit*>(QStringLiteral("terminalText"))->toPlainText();
    }

    [[nodiscard]] Site site(int project = 0) const { return hub->projects().at(project).sites().first(); }

    // The form on the right pane once it has read what it shows; nullptr when none is shown.
    [[nodiscard]] FormFrame* shownForm() const {
        auto* form = qobject_cast<FormFrame*>(right().form());
        if (form == nullptr || right().page() != RightPane::Page::form) {
            return nullptr;
        }
        EXPECT_TRUE(waitUntil([&] { return !form->isBusy(); }));
        return form;
    }
    [[nodiscard]] QLineEdit* field(const char* name) const {
        FormFrame* form = shownForm();
        auto* found = form != nullptr ? form->findChild<QLineEdit*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    std::unique_ptr<FakeHostingService> service;
};

} // namespace

TEST_F(RightPaneTest, TheTaskPageShowsTheSelectedTasksOutputAndANewRunFromScratch) {
    installStandInBun();
    const QString a = makeProject("a", R"({"name": "A", "scripts": {"dev": "x", "build": "x"}})");
    // Each run of "dev" numbers itself, prints in colour, and keeps running.
    writeScript("a", "dev",
                "n=$(cat runs 2>/dev/null || echo 0); n=$((n+1)); echo $n > runs\n"
                "printf 'run %s \\033[32mready\\033[0m\\n' $n\nsleep 30\n");
    writeScript("a", "build", "echo built\n");
    store({a});
    startHub();
    showScreen();

    // Never run: the header and the placeholder inside the terminal area.
    clickRow(row("A", "dev"));
    ASSERT_EQ(right().page(), RightPane::Page::task);
    auto* placeholder = shown<QLabel>("terminalPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "Task not started yet");

    // Running: the output, its colour applied and its escape codes gone.
    clickButton(row("A", "dev"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return terminalText().trimmed() == "run 1 ready"; }))
        << terminalText().toStdString();
    EXPECT_EQ(shown("terminalPlaceholder"), nullptr);
    const auto* text = right().findChild<QPlainTextEdit*>(QStringLiteral("terminalText"));
    const QTextBlock line = text->document()->firstBlock();
    const QList<QTextLayout::FormatRange> formats = line.textFormats();
    const auto readyFormat =
        std::find_if(formats.begin(), formats.end(),
                     [](const QTextLayout::FormatRange& range) { return range.length == 5; });
    ASSERT_NE(readyFormat, formats.end());
    EXPECT_EQ(readyFormat->start, 6);
    const QColor green = readyFormat->format.foreground().color();
    EXPECT_GT(green.green(), std::max(green.red(), green.blue()) + 50);

    // Another task shows its own output; back again, the first one's is there.
    clickButton(row("A", "build"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return terminalText().trimmed() == "built"; }))
        << terminalText().toStdString();
    clickRow(row("A", "dev"));
    ASSERT_TRUE(waitUntil([&] { return terminalText().trimmed() == "run 1 ready"; }))
        << terminalText().toStdString();

    // Stopped and started again: the new run's output alone.
    clickButton(row("A", "dev"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return hub->projects()[0].tasks()[0].status != TaskStatus::running; }));
    clickButton(row("A", "dev"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return terminalText().trimmed() == "run 2 ready"; }))
        << terminalText().toStdString();
    QCoro::waitFor(hub->toggleTask(hub->projects()[0], hub->projects()[0].tasks()[0]));
}

TEST_F(RightPaneTest, ALaunchShowsItsStepsInPlaceWithTheUploadMoving) {
    startService();
    const QString blog = makeSiteProject("blog");
    // Two parts too large to travel together: two requests, the bar passing the middle between them.
    home.writeFile("blog/public/a.bin", randomBytes(6 * mib));
    home.writeFile("blog/public/b.bin", randomBytes(6 * mib));
    storeKey();
    store({blog});
    startHub();
    showScreen(1200, 1000);

    // After every notification: which tiles show, whether any was replaced, and the parts step's bar.
    QList<QWidget*> known;
    bool replaced = false;
    QList<double> fractions;
    QObject::connect(hub.get(), &ProjectProvider::changed, screen.get(), [&] {
        const QList<QWidget*> now = tiles();
        for (qsizetype i = 0; i < std::min(now.size(), known.size()); ++i) {
            replaced = replaced || now[i] != known[i];
        }
        known = now;
        for (QWidget* tile : now) {
            if (!titleOf(tile).startsWith("Uploading missing parts")) {
                continue;
            }
            if (!tile->findChild<QWidget*>(QStringLiteral("stepProgressRow"))->isHidden()) {
                const auto* bar = tile->findChild<QProgressBar*>(QStringLiteral("stepProgress"));
                fractions << static_cast<double>(bar->value() - bar->minimum()) /
                                 (bar->maximum() - bar->minimum());
            }
        }
    });

    clickButton(row("blog", "live"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return right().page() == RightPane::Page::site; }));
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));

    // Every step shows, in order, as the hub has it at the end; tiles were updated, never replaced.
    QStringList expected;
    for (const LaunchStep& step : site().steps) {
        expected << step.titleWithDuration();
    }
    QStringList titles;
    for (QWidget* tile : tiles()) {
        titles << titleOf(tile);
    }
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(expected.size(), 6);
    EXPECT_FALSE(replaced);

    // The bar went from empty to full without going back, through the end of the first request.
    ASSERT_GE(fractions.size(), 3);
    EXPECT_DOUBLE_EQ(fractions.first(), 0.0);
    EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) { return f > 0.3 && f < 0.7; }));
    for (QWidget* tile : tiles()) {
        EXPECT_TRUE(tile->findChild<QWidget*>(QStringLiteral("stepProgressRow"))->isHidden())
            << titleOf(tile).toStdString();
    }
}

TEST_F(RightPaneTest, TheTeamTileShowsUnderItsOwnTargetAndAnswersTheHub) {
    startService({Team{QStringLiteral("team-1"), QStringLiteral("Personal")},
                  Team{QStringLiteral("team-2"), QStringLiteral("Design Studio")}});
    service->setDomainTeam("blog.example", "team-2");
    const QString blog = makeSiteProject("blog");
    const QString docs = makeSiteProject("docs");
    storeKey();
    store({blog, docs});
    startHub();
    showScreen(1200, 1000);
    OpenedUrls browser;
    const auto button = [&](const char* name) {
        auto* found = shown<QPushButton>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const auto asked = [&] {
        return waitUntil(
            [&] { return hub->teamQuestion().has_value() && shown("teamSelectionTile") != nullptr; }, 30000);
    };

    clickButton(row("blog", "live"), Button::toggle);
    ASSERT_TRUE(asked());
    // Another launch target selected: no question under it. Back under blog's, the question again.
    clickRow(row("docs", "live"));
    ASSERT_EQ(right().page(), RightPane::Page::site);
    EXPECT_EQ(shown("teamSelectionTile"), nullptr);
    clickRow(row("blog", "live"));
    ASSERT_TRUE(waitUntil([&] { return shown("teamSelectionTile") != nullptr; }));

    // Refresh and Manage Teams hand the turn back to the launch, which asks again.
    for (const char* name : {"refreshTeamsButton", "manageTeamsButton"}) {
        SCOPED_TRACE(name);
        QTest::mouseClick(button(name), Qt::LeftButton);
        EXPECT_FALSE(hub->teamQuestion().has_value());
        ASSERT_TRUE(asked());
    }
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl(service->origin() + "/account/teams")});

    // Cancel ends the launch without a team.
    QTest::mouseClick(button("cancelTeamSelectionButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::failed; }, 30000));
    EXPECT_EQ(site().steps.last().message, QStringLiteral("Team selection cancelled or unavailable"));
    EXPECT_EQ(shown("teamSelectionTile"), nullptr);

    // Launched again and answered with a team: the launch goes through with it.
    clickButton(row("blog", "live"), Button::toggle);
    ASSERT_TRUE(asked());
    for (QWidget* teamRow : right().findChildren<QWidget*>(QStringLiteral("teamRow"))) {
        if (teamRow->findChild<QLabel*>(QStringLiteral("teamName"))->text() == "Design Studio") {
            QTest::mouseClick(teamRow->findChild<QRadioButton*>(QStringLiteral("teamRadio")), Qt::LeftButton);
        }
    }
    QTest::mouseClick(button("selectTeamButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::success; }, 30000));
    EXPECT_EQ(shown("teamSelectionTile"), nullptr);
    EXPECT_EQ(service->finalizedCount(), 1);
}

TEST_F(RightPaneTest, EachFormAppearsForItsHubState) {
    const QString a = makeProject("a", R"({"name": "A"})");
    store({a});
    startHub();
    showScreen();
    const Project project = hub->projects()[0];

    struct Case {
        const char* name;
        std::function<void()> open;
        const char* form; // objectName; nullptr for none
        const char* title;
    };
    const QList<Case> cases{
        {"creation", [&] { hub->showCreationForm(); }, "projectCreationForm", "Create New Project"},
        {"configuration", [&] { hub->showProjectConfiguration(project); }, "projectConfigForm",
         "Configure A"},
        {"launch target", [&] { hub->showLaunchCreation(project); }, "launchTargetForm", "Launch"},
        {"settings", [&] { hub->showSettings(); }, "settingsForm", "Settings"},
        {"closed", [&] { hub->hideSettings(); }, nullptr, nullptr},
    };
    QPointer<QWidget> previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        if (c.form == nullptr) {
            EXPECT_EQ(right().page(), RightPane::Page::placeholder);
            EXPECT_EQ(right().form(), nullptr);
        } else {
            FormFrame* form = shownForm();
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->objectName(), c.form);
            EXPECT_EQ(form->header()->title(), c.title);
            EXPECT_TRUE(form->isVisible());
        }
        // The form it replaced is gone once the event loop runs.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(previous.isNull());
        previous = right().form();
    }
}

TEST_F(RightPaneTest, AFormKeepsWhatWasTypedUntilItIsForAnotherProject) {
    const QString a = makeProject("a", R"({"name": "A", "vorn": {"directory": "dist"}})");
    const QString b = makeProject("b", R"({"name": "B", "vorn": {"directory": "public"}})");
    store({a, b});
    startHub();
    showScreen();
    const Project first = hub->projects()[0];
    const Project second = hub->projects()[1];

    struct Case {
        const char* name;
        std::function<void(const Project&)> open;
        const char* field;
        QString storedInA; // what the field shows for A, fresh
        QString storedInB;
    };
    const QList<Case> cases{
        {"configuration", [&](const Project& p) { hub->showProjectConfiguration(p); }, "directoryField",
         "dist", "public"},
        {"launch target", [&](const Project& p) { hub->showLaunchCreation(p); }, "domainField", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open(first);
        QWidget* form = right().form();
        ASSERT_NE(field(c.field), nullptr);
        EXPECT_EQ(field(c.field)->text(), c.storedInA);
        field(c.field)->setFocus();
        QTest::keyClick(field(c.field), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field(c.field), "typed.example");

        // The same project again, and another change of the hub meanwhile: the same form, the text kept.
        c.open(first);
        hub->setLeftPaneWidth(420, 1200);
        c.open(first);
        EXPECT_EQ(right().form(), form);
        EXPECT_EQ(field(c.field)->text(), "typed.example");

        // Another project: a fresh form with that project's values; back to the first, fresh again.
        c.open(second);
        EXPECT_EQ(field(c.field)->text(), c.storedInB);
        c.open(first);
        EXPECT_EQ(field(c.field)->text(), c.storedInA);
    }
}

TEST_F(RightPaneTest, FormsAnswerTheHub) {
    const QString a = makeProject("a", R"({"name": "A", "scripts": {"build": "b"}})");
    store({a});
    startHub();
    showScreen();

    // Cancel closes the form through the hub.
    hub->showProjectConfiguration(hub->projects()[0]);
    ASSERT_NE(shownForm(), nullptr);
    QTest::mouseClick(shownForm()->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
    EXPECT_FALSE(std::holds_alternative<PaneMode::ConfiguringProject>(hub->rightPaneMode()));
    EXPECT_EQ(right().page(), RightPane::Page::placeholder);

    // Save writes the file, and the hub lists the project as saved and closes the form.
    hub->showProjectConfiguration(hub->projects()[0]);
    QLineEdit* directory = field("directoryField");
    ASSERT_NE(directory, nullptr);
    directory->setFocus();
    QTest::keyClicks(directory, "site");
    QTest::mouseClick(shownForm()->findChild<QPushButton*>(QStringLiteral("saveButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return !std::holds_alternative<PaneMode::ConfiguringProject>(hub->rightPaneMode()); }));
    EXPECT_EQ(hub->projects()[0].directory(), QStringLiteral("site"));
    EXPECT_EQ(right().page(), RightPane::Page::placeholder);

    // The settings form's close button hides it through the hub.
    hub->showSettings();
    ASSERT_NE(shownForm(), nullptr);
    QTest::mouseClick(shownForm()->findChild<QAbstractButton*>(QStringLiteral("closeButton")),
                      Qt::LeftButton);
    EXPECT_FALSE(std::holds_alternative<PaneMode::Settings>(hub->rightPaneMode()));
    EXPECT_EQ(right().page(), RightPane::Page::placeholder);
}

TEST_F(RightPaneTest, AFailedBuildStepShowsTheCauseAndOpensTheBuildTasksTerminal) {
    startService();
    installStandInBun();
    const QString blog = makeBuildingProject("echo 'MARKER from the build'\necho 'its error' >&2\nexit 1\n");
    storeKey();
    store({blog});
    startHub();
    showScreen(1200, 1000);

    clickButton(row("blog", "live"), Button::toggle);
    ASSERT_TRUE(waitUntil([&] { return site().status == TaskStatus::failed; }, 30000));
    ASSERT_EQ(right().page(), RightPane::Page::site);
    // The build task's row tells the same: failed, with the script's exit code, not a green "Finished".
    const std::optional<Task> build = BuildTask::of(hub->projects().first());
    ASSERT_TRUE(build.has_value());
    EXPECT_EQ(build->status, TaskStatus::failed);
    EXPECT_EQ(build->lastExitCode, 1);
    EXPECT_EQ(row("blog", "build").data(ProjectListModel::SubtitleRole).toString(),
              QStringLiteral("Exit: 1"));
    // The failed step's log says why, in the build's words.
    ASSERT_EQ(tiles().size(), 1);
    const auto* log = tiles().first()->findChild<QTextBrowser*>(QStringLiteral("stepLog"));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->toPlainText().contains(QStringLiteral("MARKER from the build\nits error")))
        << log->toPlainText().toStdString();

    // Its control shows the build task's terminal, which holds what the launch's build wrote.
    auto* show = shown<QPushButton>("showBuildOutput");
    ASSERT_NE(show, nullptr);
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return right().page() == RightPane::Page::task; }));
    ASSERT_TRUE(hub->selectedTask().has_value());
    EXPECT_EQ(hub->selectedTask()->name, QStringLiteral("build"));
    EXPECT_TRUE(waitUntil([&] { return terminalText().contains(QStringLiteral("MARKER from the build")); }))
        << terminalText().toStdString();
    EXPECT_TRUE(service->requests().isEmpty());
}

// "What changed" is about the shown target and the folder as it is now: before any build it says why it
// cannot compare, and once the user's build has written the folder it has compared again (going back to the
// same target does not compare by itself).
TEST_F(RightPaneTest, WhatChangedIsComparedAgainWhenABuildEnds) {
    startService();
    installStandInBun();
    const QString blog = makeBuildingProject("mkdir -p public\necho '<h1>blog</h1>' > public/index.html\n");
    store({blog});
    startHub();
    showScreen(1200, 1000);
    const auto summary = [&] { return right().findChild<QLabel*>(QStringLiteral("changeSummary"))->text(); };

    hub->selectLaunch(site());
    ASSERT_TRUE(waitUntil([&] { return summary().contains(QStringLiteral("does not exist yet")); }))
        << summary().toStdString();

    const Project project = hub->projects().first();
    QCoro::waitFor(hub->toggleTask(project, *BuildTask::of(project)));
    ASSERT_TRUE(waitUntil(
        [&] { return hub->projects().first().tasks().first().status == TaskStatus::success; }, 30000));
    hub->selectLaunch(site()); // back to the target, as a user would after watching the build
    EXPECT_TRUE(
        waitUntil([&] { return summary().startsWith(QStringLiteral("Not launched yet: 1 ")); }, 30000))
        << summary().toStdString();
    // The comparison went through the hash cache: the next one reads only what changed since.
    const QString directory = QFileInfo(QDir(blog).filePath(QStringLiteral("public"))).canonicalFilePath();
    EXPECT_EQ(HashCache::load(HashCache::defaultFolder(), directory).size(), 1);
}
