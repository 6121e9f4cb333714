#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/shown_text.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"
#include "url_recorder.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"
#include "widgets/terminal/terminal_output.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

const QByteArray packageJson = R"({"name": "Site", "scripts": {
  "colours": "x", "split": "x", "flood": "x", "steps": "x", "pause": "x", "requests": "x"}})";

// A hub over one project whose scripts print coloured text, and the terminal showing one of its tasks.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        installStandInBun();
        folder = home.makeDir(QStringLiteral("site"));
        home.writeFile(QStringLiteral("site/package.json"), packageJson);
        home.writeFile(QStringLiteral("site/scripts/colours.sh"),
                       R"(printf '\033[1;31mred bold\033[0m plain \033[42mon green\033[0m\n'
printf 'visit https://example.com/docs now, not ftp://example.com/file\n'
)");
        // An address and a colour sequence, each cut in two by a pause between writes.
        home.writeFile(QStringLiteral("site/scripts/split.sh"), R"(printf 'see https://exa'
sleep 0.02
printf 'mple.com/x \033[3'
sleep 0.02
printf '2mgreen\033[0m\n'
)");
        // An address, then nothing until the test says so.
        home.writeFile(QStringLiteral("site/scripts/pause.sh"), R"(printf 'open http://localhost:5173'
while [ ! -f go ]; do sleep 0.02; done
printf '/docs\n'
)");
        home.writeFile(
            QStringLiteral("site/scripts/flood.sh"),
            R"(awk 'BEGIN { for (i = 1; i <= 30000; i++) printf "\033[3%dmline %d\033[0m%s\n", i % 7 + 1, i, (i % 10 == 0 ? " https://example.com/" i : "") }'
)");
        // A server logging a different address per line, a few hundred lines at a time.
        home.writeFile(
            QStringLiteral("site/scripts/requests.sh"),
            R"(awk 'BEGIN { for (i = 1; i <= 12000; i++) { printf "GET https://example.com/%d\n", i; if (i % 150 == 0) { fflush(); system("sleep 0.02") } } }'
)");
        home.writeFile(QStringLiteral("site/scripts/steps.sh"), R"(seq -f 'first %g' 1 300
while [ ! -f go ]; do sleep 0.02; done
seq -f 'second %g' 1 300
)");
        QCoro::waitFor(
            PreferencesService::instance().saveProjects({Project(QStringLiteral("Site"), folder)}));
        hub = std::make_unique<ProjectProvider>();
        ASSERT_TRUE(waitUntil([&] { return !hub->isLoading(); }));
        ASSERT_EQ(hub->projects().size(), 1);
        terminal = std::make_unique<TerminalOutput>();
        terminal->resize(640, 360);
        terminal->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(terminal.get()));
    }

    void TearDown() override {
        terminal.reset();
        hub.reset();
    }

    [[nodiscard]] Project project() const { return hub->projects().at(0); }
    [[nodiscard]] Task task(const QString& name) const {
        for (const Task& t : project().tasks()) {
            if (t.name == name) {
                return t;
            }
        }
        ADD_FAILURE() << "no task " << name.toStdString();
        return Task{};
    }
    [[nodiscard]] QString key(const QString& name) const {
        return TaskUtils::getTaskKey(project(), task(name));
    }
    void show(const QString& name) { terminal->showTask(hub.get(), key(name)); }
    bool run(const QString& name) {
        hub->toggleTask(project(), task(name));
        const bool ended = waitUntil([&] { return task(name).status != TaskStatus::running; });
        EXPECT_EQ(task(name).status, TaskStatus::success) << hub->taskOutput(key(name)).toStdString();
        return ended && task(name).status == TaskStatus::success;
    }
    [[nodiscard]] QPlainTextEdit* text() const {
        return terminal->findChild<QPlainTextEdit*>("terminalText");
    }
    [[nodiscard]] QLabel* placeholder() const { return terminal->findChild<QLabel*>("terminalPlaceholder"); }
    // The output as the parser shows it: no escape sequences.
    [[nodiscard]] static QString displayed(const QString& output) {
        QString shown;
        for (const StyledSpan& span : AnsiParser::parse(output)) {
            shown += span.text;
        }
        return shown;
    }
    // Whether the document shows `output` with the parser's colours and links.
    [[nodiscard]] bool showsExactly(const QString& output) const {
        return firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)).empty();
    }
    // The middle of the on-screen rectangle of the first occurrence of `word`, in viewport coordinates.
    [[nodiscard]] QPoint pointOf(const QString& word) const {
        QTextCursor cursor = text()->document()->find(word);
        EXPECT_FALSE(cursor.isNull()) << word.toStdString();
        cursor.setPosition(cursor.selectionStart() + static_cast<int>(word.size()) / 2);
        return text()->cursorRect(cursor).center();
    }

    TempHome home;
    QString folder;
    std::unique_ptr<ProjectProvider> hub;
    std::unique_ptr<TerminalOutput> terminal;
};

// Whether the widget's image has a pixel brighter than mid grey inside `area`.
bool hasLightPixel(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (QColor(image.pixel(x, y)).lightness() > 128) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST_F(Terminal, ShowsThePlaceholderOrTheEmptyTextUntilOutputArrives) {
    show(QStringLiteral("colours"));
    terminal->setPlaceholder(QStringLiteral("Task not started yet"));
    ASSERT_TRUE(placeholder()->isVisible());
    EXPECT_FALSE(text()->isVisible());
    EXPECT_EQ(placeholder()->text(), "Task not started yet");
    QImage image = terminal->grab().toImage();
    // Black panel, the text in its middle and nothing in the corners.
    EXPECT_EQ(QColor(image.pixel(2, 2)), QColor(Qt::black));
    EXPECT_FALSE(hasLightPixel(image, QRect(0, 0, image.width(), image.height() / 3)));
    EXPECT_TRUE(hasLightPixel(image, QRect(0, image.height() / 3, image.width(), image.height() / 3)));

    terminal->setPlaceholder(std::nullopt);
    ASSERT_TRUE(text()->isVisible());
    EXPECT_TRUE(text()->document()->isEmpty());
    EXPECT_EQ(text()->placeholderText(), "Output will appear here...");
    image = terminal->grab().toImage();
    // White text at the top left.
    EXPECT_TRUE(hasLightPixel(image, QRect(0, 0, image.width() / 2, 40)));
    EXPECT_FALSE(hasLightPixel(image, QRect(0, image.height() / 2, image.width(), image.height() / 2)));

    // Output ends the placeholder even while one is given.
    terminal->setPlaceholder(QStringLiteral("Task not started yet"));
    ASSERT_TRUE(run(QStringLiteral("colours")));
    EXPECT_TRUE(waitUntil([&] { return text()->isVisible(); }));
    EXPECT_FALSE(placeholder()->isVisible());
}

TEST_F(Terminal, ShowsTheOutputInTheParsersColoursWithLinks) {
    show(QStringLiteral("colours"));
    ASSERT_TRUE(run(QStringLiteral("colours")));
    const QString output = hub->taskOutput(key(QStringLiteral("colours")));
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output));
    EXPECT_EQ(text()->toPlainText(), "red bold plain on green\n"
                                     "visit https://example.com/docs now, not ftp://example.com/file\n");
    // The parser's colours really arrive: bold red, a green background, a link.
    const QList<ShownCharacter> shown = shownCharacters(*text()->document());
    EXPECT_EQ(shown.front().style.foreground, QColor(0xCD, 0x31, 0x31));
    EXPECT_TRUE(shown.front().style.bold);
    const qsizetype green = text()->toPlainText().indexOf(QStringLiteral("on green"));
    EXPECT_EQ(shown[green].style.background, QColor(0x0D, 0xBC, 0x79));
    const qsizetype docs = text()->toPlainText().indexOf(QStringLiteral("example.com/docs"));
    EXPECT_EQ(shown[docs].link, "https://example.com/docs");
}

TEST_F(Terminal, ALinkClickOpensTheWebAddressAndNothingElse) {
    UrlRecorder browser({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("ftp")});
    show(QStringLiteral("colours"));
    ASSERT_TRUE(run(QStringLiteral("colours")));
    ASSERT_TRUE(waitUntil([&] { return text()->toPlainText().contains(QStringLiteral("ftp://")); }));
    QWidget* viewport = text()->viewport();

    const QPoint link = pointOf(QStringLiteral("example.com/docs"));
    QTest::mouseMove(viewport, link);
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, link);
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/docs"))});

    // Not a web address: no link, no hand, nothing opened.
    const QPoint other = pointOf(QStringLiteral("example.com/file"));
    QTest::mouseMove(viewport, other);
    EXPECT_EQ(viewport->cursor().shape(), Qt::IBeamCursor);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, other);
    EXPECT_EQ(browser.opened.size(), 1);

    // Dragging across a link selects text instead of opening it.
    QTest::mousePress(viewport, Qt::LeftButton, {}, link);
    QTest::mouseMove(viewport, pointOf(QStringLiteral("now,")));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, link + QPoint(40, 0));
    EXPECT_TRUE(text()->textCursor().hasSelection());
    EXPECT_EQ(browser.opened.size(), 1);
}

TEST_F(Terminal, SelectAllAndCopyGiveTheTextWithoutEscapes) {
    show(QStringLiteral("colours"));
    ASSERT_TRUE(run(QStringLiteral("colours")));
    const QString output = hub->taskOutput(key(QStringLiteral("colours")));
    ASSERT_TRUE(output.contains(QChar(0x1B)));
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }));
    QApplication::clipboard()->clear();
    text()->setFocus();
    QTest::keyClick(text(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), displayed(output));
}

TEST_F(Terminal, NewOutputBringsTheViewToTheEnd) {
    show(QStringLiteral("steps"));
    hub->toggleTask(project(), task(QStringLiteral("steps")));
    QScrollBar* bar = text()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return text()->toPlainText().contains(QStringLiteral("first 300\n")); }));
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

    // The person scrolled up to read; more output brings the view back to the end.
    bar->setValue(0);
    home.writeFile(QStringLiteral("site/go"), {});
    ASSERT_TRUE(waitUntil([&] { return text()->toPlainText().endsWith(QStringLiteral("second 300\n")); }));
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 2000));
    EXPECT_GT(bar->value(), 0);
}

TEST_F(Terminal, ASequenceOrAddressCutByThePipeNeverShowsHalf) {
    show(QStringLiteral("split"));
    QStringList links;
    bool rawEscape = false;
    QObject::connect(text()->document(), &QTextDocument::contentsChanged, text(), [&] {
        rawEscape = rawEscape || text()->toPlainText().contains(QChar(0x1B)) ||
                    text()->toPlainText().contains(QStringLiteral("[3"));
        for (const ShownCharacter& c : shownCharacters(*text()->document())) {
            if (!c.link.isEmpty() && !links.contains(c.link)) {
                links.append(c.link);
            }
        }
    });
    ASSERT_TRUE(run(QStringLiteral("split")));
    const QString output = hub->taskOutput(key(QStringLiteral("split")));
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " in "
        << text()->toPlainText().toStdString();
    EXPECT_EQ(text()->toPlainText(), "see https://example.com/x green\n");
    EXPECT_EQ(links, QStringList{"https://example.com/x"});
    EXPECT_FALSE(rawEscape);
}

TEST_F(Terminal, AnEndLeftWaitingShowsAndIsRedrawnWhenTheRestComes) {
    show(QStringLiteral("pause"));
    hub->toggleTask(project(), task(QStringLiteral("pause")));
    // Nothing follows the address for a while: it shows as it stands.
    ASSERT_TRUE(waitUntil([&] {
        const QList<ShownCharacter> shown = shownCharacters(*text()->document());
        return !shown.isEmpty() && shown.back().link == QStringLiteral("http://localhost:5173");
    }));
    EXPECT_EQ(text()->toPlainText(), "open http://localhost:5173");
    home.writeFile(QStringLiteral("site/go"), {});
    ASSERT_TRUE(waitUntil([&] { return task(QStringLiteral("pause")).status == TaskStatus::success; }));
    const QString output = hub->taskOutput(key(QStringLiteral("pause")));
    EXPECT_TRUE(waitUntil([&] { return showsExactly(output); }))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " in "
        << text()->toPlainText().toStdString();
    EXPECT_EQ(text()->toPlainText(), "open http://localhost:5173/docs\n");
}

TEST_F(Terminal, AFloodEndsWithTheLastTenThousandLinesInTheirColours) {
    show(QStringLiteral("flood"));
    ASSERT_TRUE(run(QStringLiteral("flood")));
    const QString output = hub->taskOutput(key(QStringLiteral("flood")));
    ASSERT_TRUE(output.endsWith(QStringLiteral("line 30000\x1b[0m https://example.com/30000\n")));
    // Drawn newest first when output outruns the frame, the older lines follow within a few frames.
    EXPECT_TRUE(waitUntil([&] { return text()->document()->blockCount() == 10000; }, 5000));
    EXPECT_EQ(text()->document()->firstBlock().text(), "line 20002");
    EXPECT_TRUE(showsExactly(output))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output));
    QScrollBar* bar = text()->verticalScrollBar();
    EXPECT_TRUE(waitUntil([&] { return bar->value() == bar->maximum(); }, 2000));
}

TEST_F(Terminal, ManyAddressesOverTimeDoNotPileUpFormats) {
    show(QStringLiteral("requests"));
    ASSERT_TRUE(run(QStringLiteral("requests")));
    const QString output = hub->taskOutput(key(QStringLiteral("requests")));
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }, 60000))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " blocks "
        << text()->document()->blockCount();
    // Each address is a format of its own, and a document keeps every format it was given. Those of lines
    // long gone are let go: about the 10000 lines shown and what came since, not all 12000.
    EXPECT_LE(text()->document()->allFormats().size(), 10000 + 1000);
}

TEST_F(Terminal, FollowsTheShownTaskAndStartsAfreshOnARestart) {
    ASSERT_TRUE(run(QStringLiteral("colours")));
    ASSERT_TRUE(run(QStringLiteral("split")));
    const QString colours = hub->taskOutput(key(QStringLiteral("colours")));
    const QString split = hub->taskOutput(key(QStringLiteral("split")));

    // A task shown after it ran shows its output whole; another task replaces it.
    show(QStringLiteral("colours"));
    EXPECT_TRUE(showsExactly(colours));
    show(QStringLiteral("split"));
    EXPECT_TRUE(showsExactly(split));
    // The same task again keeps the view as it is.
    text()->selectAll();
    show(QStringLiteral("split"));
    EXPECT_TRUE(text()->textCursor().hasSelection());

    // A restart empties the output; the view shows the new run only, not both.
    hub->toggleTask(project(), task(QStringLiteral("split")));
    EXPECT_TRUE(text()->document()->isEmpty());
    ASSERT_TRUE(waitUntil([&] { return task(QStringLiteral("split")).status == TaskStatus::success; }));
    EXPECT_TRUE(waitUntil([&] { return showsExactly(split); }))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(split));

    // A hidden terminal leaves its text alone and catches up when shown again.
    show(QStringLiteral("steps"));
    terminal->hide();
    hub->toggleTask(project(), task(QStringLiteral("steps")));
    ASSERT_TRUE(waitUntil([&] {
        return hub->taskOutput(key(QStringLiteral("steps"))).endsWith(QStringLiteral("first 300\n"));
    }));
    EXPECT_TRUE(text()->document()->isEmpty());
    terminal->show();
    EXPECT_TRUE(showsExactly(hub->taskOutput(key(QStringLiteral("steps")))));
    home.writeFile(QStringLiteral("site/go"), {});
}

TEST(TaskOutputNotification, OutputIsAnnouncedAloneAtMostOncePerFrame) {
    TempHome home;
    installStandInBun();
    const QString folder = home.makeDir(QStringLiteral("site"));
    home.writeFile(QStringLiteral("site/package.json"), R"({"name": "Site", "scripts": {"ticks": "x"}})");
    home.writeFile(QStringLiteral("site/scripts/ticks.sh"),
                   "for i in $(seq 1 40); do echo tick $i; sleep 0.005; done\nseq 1 5000\n");
    QCoro::waitFor(PreferencesService::instance().saveProjects({Project(QStringLiteral("Site"), folder)}));
    ProjectProvider hub;
    ASSERT_TRUE(waitUntil([&] { return !hub.isLoading(); }));
    const Project project = hub.projects().at(0);
    const QString key = TaskUtils::getTaskKey(project, project.tasks().at(0));

    int outputs = 0;
    int changesWhileOutputRuns = 0;
    QElapsedTimer clock;
    QObject::connect(&hub, &ProjectProvider::taskOutputAppended, &hub, [&](const QString& announced) {
        EXPECT_EQ(announced, key);
        if (outputs++ == 0) {
            clock.start();
        }
    });
    QObject::connect(&hub, &ProjectProvider::changed, &hub, [&] {
        if (outputs > 0 && project.tasks().at(0).status == TaskStatus::running) {
            ++changesWhileOutputRuns;
        }
    });
    hub.toggleTask(project, project.tasks().at(0));
    ASSERT_TRUE(waitUntil([&] { return project.tasks().at(0).status == TaskStatus::success; }));
    // Nothing else redraws because output arrived.
    EXPECT_EQ(changesWhileOutputRuns, 0);
    EXPECT_GT(outputs, 1);
    EXPECT_LE(outputs, clock.elapsed() / 16 + 2);
    // The ended run's record holds its output for readers that come later.
    EXPECT_EQ(project.tasks().at(0).output, hub.taskOutput(key));
    EXPECT_TRUE(hub.taskOutput(key).startsWith(QStringLiteral("tick 1\ntick 2\n")));
}
