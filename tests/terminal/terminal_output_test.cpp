#include "providers/project_provider.h"
#include "services/preferences_service.h"
#include "support/shown_text.h"
#include "support/stand_in_bun.h"
#include "support/temp_home.h"
#include "terminal_fixture.h"
#include "url_recorder.h"
#include "utils/circular_buffer.h"
#include "utils/task_utils.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_output.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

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
    // White text at the top left; below, nothing but the focus ring at the edge, if the text has focus.
    EXPECT_TRUE(hasLightPixel(image, QRect(0, 0, image.width() / 2, 40)));
    EXPECT_FALSE(
        hasLightPixel(image, QRect(3, image.height() / 2, image.width() - 6, image.height() / 2 - 3)));

    // Output ends the placeholder even while one is given; a feed with no buffer shows it again.
    terminal->setPlaceholder(QStringLiteral("Task not started yet"));
    write(colouredOutput);
    EXPECT_TRUE(text()->isVisible());
    EXPECT_FALSE(placeholder()->isVisible());
    feed.setBuffer(nullptr);
    EXPECT_TRUE(placeholder()->isVisible());
}

TEST_F(Terminal, ShowsTheOutputInTheParsersColoursWithLinks) {
    write(colouredOutput);
    ASSERT_TRUE(showsExactly(colouredOutput))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(colouredOutput));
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

// However the pipe cuts the output (inside a colour sequence, an address, a line feed), the document ends
// up the same as when it all came at once.
TEST_F(Terminal, TheSameInputSplitAtEveryOffsetGivesTheSameDocument) {
    const QString input =
        QStringLiteral("\x1b[1;31mred\x1b[0m see https://example.com/a?b=1 then \x1b[38;5;82m"
                       "256\x1b[0m\r\nnext http://localhost:5173/x\nlast");
    write(input);
    const QList<ShownCharacter> whole = shownCharacters(*text()->document());
    // What came at once shows in the parser's colours and links (the end that may still grow aside).
    ASSERT_TRUE(
        text()->toPlainText().startsWith(QStringLiteral("red see https://example.com/a?b=1 then 256")));
    ASSERT_EQ(whole.mid(0, 20), parsedCharacters(input).mid(0, 20));

    for (qsizetype offset = 0; offset <= input.size(); ++offset) {
        SCOPED_TRACE(offset);
        buffer = std::make_shared<CircularBuffer>(bufferLines);
        write(input.first(offset));
        QCoreApplication::processEvents();
        write(input.mid(offset));
        EXPECT_EQ(firstDifference(shownCharacters(*text()->document()), whole), "");
    }
}

TEST_F(Terminal, ALinkClickOpensTheWebAddressAndNothingElse) {
    UrlRecorder browser({QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("ftp")});
    write(colouredOutput);
    ASSERT_TRUE(text()->toPlainText().contains(QStringLiteral("ftp://")));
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
    write(colouredOutput);
    ASSERT_TRUE(showsExactly(colouredOutput));
    QApplication::clipboard()->clear();
    text()->setFocus();
    QTest::keyClick(text(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), displayed(colouredOutput));
}

TEST_F(Terminal, ASequenceOrAddressCutByThePipeNeverShowsHalf) {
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
    // An address and a colour sequence, each cut in two by a pause between writes.
    for (const QString& piece : {QStringLiteral("see https://exa"), QStringLiteral("mple.com/x \x1b[3"),
                                 QStringLiteral("2mgreen\x1b[0m\n")}) {
        write(piece);
        QTest::qWait(20);
    }
    const QString output = buffer->content();
    ASSERT_TRUE(showsExactly(output))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " in "
        << text()->toPlainText().toStdString();
    EXPECT_EQ(text()->toPlainText(), "see https://example.com/x green\n");
    EXPECT_EQ(links, QStringList{"https://example.com/x"});
    EXPECT_FALSE(rawEscape);
}

TEST_F(Terminal, AnEndLeftWaitingShowsAndIsRedrawnWhenTheRestComes) {
    write(QStringLiteral("open http://localhost:5173"));
    // Nothing follows the address for a while: it shows as it stands.
    ASSERT_TRUE(waitUntil([&] {
        const QList<ShownCharacter> shown = shownCharacters(*text()->document());
        return !shown.isEmpty() && shown.back().link == QStringLiteral("http://localhost:5173");
    }));
    EXPECT_EQ(text()->toPlainText(), "open http://localhost:5173");
    write(QStringLiteral("/docs\n"));
    const QString output = buffer->content();
    EXPECT_TRUE(showsExactly(output))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " in "
        << text()->toPlainText().toStdString();
    EXPECT_EQ(text()->toPlainText(), "open http://localhost:5173/docs\n");
}

TEST_F(Terminal, AFloodEndsWithTheLastTenThousandLinesInTheirColours) {
    writeLines(1, 30000, 3000, [](int i) {
        return QStringLiteral("\x1b[3%1mline %2\x1b[0m%3\n")
            .arg(i % 7 + 1)
            .arg(i)
            .arg(i % 10 == 0 ? QStringLiteral(" https://example.com/%1").arg(i) : QString());
    });
    const QString output = buffer->content();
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
    // A server logging a different address per line, a few hundred lines at a time.
    writeLines(1, 12000, 150, [](int i) { return QStringLiteral("GET https://example.com/%1\n").arg(i); });
    const QString output = buffer->content();
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }, 60000))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output)) << " blocks "
        << text()->document()->blockCount();
    // Each address is a format of its own, and a document keeps every format it was given. Those of lines
    // long gone are let go: about the 10000 lines shown and what came since, not all 12000.
    EXPECT_LE(text()->document()->allFormats().size(), 10000 + 1000);
}

TEST_F(Terminal, FollowsTheFedBufferAndStartsAfreshWhenItIsCleared) {
    const auto filled = [](const QString& output) {
        auto made = std::make_shared<CircularBuffer>(bufferLines);
        made->append(output);
        return made;
    };
    const QString split = QStringLiteral("see https://example.com/x \x1b[32mgreen\x1b[0m\n");
    const std::shared_ptr<CircularBuffer> colours = filled(colouredOutput);
    const std::shared_ptr<CircularBuffer> other = filled(split);

    // A buffer fed after it was written shows whole; another buffer replaces it.
    feed.setBuffer(colours);
    EXPECT_TRUE(showsExactly(colouredOutput));
    feed.setBuffer(other);
    EXPECT_TRUE(showsExactly(split));
    // The same buffer again keeps the view as it is.
    text()->selectAll();
    feed.setBuffer(other);
    EXPECT_TRUE(text()->textCursor().hasSelection());

    // A cleared buffer (a restart) empties the view; it shows the new run only, not both.
    other->clear();
    feed.setBuffer(other);
    EXPECT_TRUE(text()->document()->isEmpty());
    other->append(split);
    feed.setBuffer(other);
    EXPECT_TRUE(showsExactly(split)) << firstDifference(shownCharacters(*text()->document()),
                                                        parsedCharacters(split));

    // A hidden terminal leaves its text alone and catches up when shown again.
    terminal->hide();
    other->append(QStringLiteral("more\n"));
    feed.setBuffer(other);
    EXPECT_EQ(text()->toPlainText(), displayed(split));
    terminal->show();
    EXPECT_TRUE(showsExactly(split + "more\n"));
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
    const auto listed = [&hub] { return hub.projects().at(0).tasks().at(0); };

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
        if (outputs > 0 && listed().status == TaskStatus::running) {
            ++changesWhileOutputRuns;
        }
    });
    hub.toggleTask(project, project.tasks().at(0));
    ASSERT_TRUE(waitUntil([&] { return listed().status == TaskStatus::success; }));
    // Nothing else redraws because output arrived.
    EXPECT_EQ(changesWhileOutputRuns, 0);
    EXPECT_GT(outputs, 1);
    EXPECT_LE(outputs, clock.elapsed() / 16 + 2);
    // The ended run's record holds its output for readers that come later.
    EXPECT_EQ(listed().output, hub.taskOutput(key));
    EXPECT_TRUE(hub.taskOutput(key).startsWith(QStringLiteral("tick 1\ntick 2\n")));
}
