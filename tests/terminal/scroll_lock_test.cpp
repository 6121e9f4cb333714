#include "base/theme.h"
#include "terminal_fixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

namespace {

QString numbered(const QString& prefix, int i) {
    return QStringLiteral("%1 %2\n").arg(prefix).arg(i);
}

// The lines that arrived since the reader left the end, as the jump button counts them.
QString newLines(qint64 count) {
    return QLocale().toString(count) +
           (count == 1 ? QStringLiteral(" new line") : QStringLiteral(" new lines"));
}

class ScrollLock : public Terminal {
protected:
    [[nodiscard]] QScrollBar* bar() const { return text()->verticalScrollBar(); }
    [[nodiscard]] QPushButton* jump() const { return terminal->findChild<QPushButton*>("terminalJumpToEnd"); }
    [[nodiscard]] bool atEnd() const { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }
    // Writes `count` "old i" lines and waits until the view has them all and rests at the end.
    void fill(int count) {
        writeLines(1, count, std::min(count, 500), [](int i) { return numbered(QStringLiteral("old"), i); });
        ASSERT_TRUE(waitUntil([&] {
            return text()->toPlainText().endsWith(numbered(QStringLiteral("old"), count)) &&
                   text()->document()->blockCount() == std::min(count + 1, bufferLines) && atEnd();
        }));
    }
    // Scrolls as the reader does, to about the middle, and returns the line then at the top.
    QString scrollToMiddle() {
        bar()->setValue(bar()->maximum() / 2);
        EXPECT_LT(bar()->value(), bar()->maximum());
        return firstVisibleLine();
    }
};

struct Arrival {
    const char* name;
    int before;   // lines shown before the reader scrolls up
    int perWrite; // how the 1,000 new lines are cut into writes
};

class ScrollLockArrivals : public ScrollLock, public ::testing::WithParamInterface<Arrival> {};

} // namespace

// With the scroll lock on, the lines in view stay still while output arrives: in small writes or one large
// one (drawn over several turns of the event loop), and when the full buffer drops as many old lines as come
// in.
TEST_P(ScrollLockArrivals, TheLinesInViewStayWhileOutputArrives) {
    const Arrival arrival = GetParam();
    fill(arrival.before);
    terminal->setScrollLocked(true);
    const QString top = scrollToMiddle();
    ASSERT_TRUE(top.startsWith(QStringLiteral("old "))) << top.toStdString();
    const int value = bar()->value();

    writeLines(1, 1000, arrival.perWrite, [](int i) { return numbered(QStringLiteral("new"), i); });
    ASSERT_TRUE(
        waitUntil([&] { return text()->toPlainText().endsWith(numbered(QStringLiteral("new"), 1000)); }));
    QTest::qWait(150); // longer than a scroll to the end takes
    EXPECT_EQ(firstVisibleLine(), top);
    EXPECT_TRUE(showsExactly(buffer->content()))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(buffer->content()));
    if (arrival.before + 1000 > bufferLines) {
        // Old lines went at the top: the same line is now fewer lines down.
        EXPECT_LT(bar()->value(), value);
    }
    ASSERT_TRUE(jump()->isVisible());
    EXPECT_EQ(jump()->text(), QStringLiteral("\u2193 ") + newLines(1000));
}

INSTANTIATE_TEST_SUITE_P(Terminal, ScrollLockArrivals,
                         ::testing::Values(Arrival{"SmallWrites", 400, 50},
                                           Arrival{"OneLargeWrite", 400, 1000},
                                           Arrival{"FullBufferDropsOldLines", bufferLines, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// The lock is off by default: every change brings the view to the end, even when the reader had scrolled up
// (by the bar or by the keys), and there is nothing to jump to.
TEST_F(ScrollLock, WithTheLockOffEveryChangeBringsTheViewToTheEnd) {
    fill(300);
    EXPECT_FALSE(terminal->isScrollLocked());
    const struct {
        const char* how;
        std::function<void()> scrollUp;
    } ways[] = {
        {"scroll bar", [&] { bar()->setValue(0); }},
        {"keys",
         [&] {
             text()->setFocus();
             QTest::keyClick(text(), Qt::Key_Home, Qt::ControlModifier);
             QTest::keyClick(text(), Qt::Key_PageDown);
         }},
    };
    int written = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        way.scrollUp();
        ASSERT_LT(bar()->value(), bar()->maximum() / 2);
        QTest::qWait(50); // reading: nothing pulls the view back while no output comes
        EXPECT_LT(bar()->value(), bar()->maximum() / 2);
        write(numbered(QStringLiteral("while up"), ++written));
        EXPECT_TRUE(waitUntil([&] { return atEnd(); }, 2000));
        EXPECT_FALSE(jump()->isVisible());
    }
}

// The keys scroll the focused terminal whether the lock is on or off, and the Scroll Lock key turns the lock
// on and off wherever focus is in the terminal; the toggle is named for screen readers.
TEST_F(ScrollLock, TheKeysScrollAndTheScrollLockKeyToggles) {
    fill(600);
    auto* lock = terminal->findChild<QAbstractButton*>("terminalScrollLock");
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(lock)->text(QAccessible::Name), "Scroll lock");
    EXPECT_EQ(lock->toolTip(), "Scroll lock");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(lock)->state().checkable);

    terminal->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(terminal->window()));
    text()->setFocus();
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        terminal->setScrollLocked(locked);
        ASSERT_TRUE(waitUntil([&] { return atEnd(); }, 2000));
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int expected; // -1 up from where it was, 0 the top, +1 down, 2 the end
        } presses[] = {
            {Qt::Key_PageUp, Qt::NoModifier, -1},   {Qt::Key_Up, Qt::NoModifier, -1},
            {Qt::Key_Home, Qt::ControlModifier, 0}, {Qt::Key_PageDown, Qt::NoModifier, 1},
            {Qt::Key_Down, Qt::NoModifier, 1},      {Qt::Key_End, Qt::ControlModifier, 2},
        };
        for (const auto& press : presses) {
            SCOPED_TRACE(QKeySequence(press.key | press.modifiers).toString().toStdString());
            const int before = bar()->value();
            QTest::keyClick(text(), press.key, press.modifiers);
            switch (press.expected) {
            case -1:
                EXPECT_LT(bar()->value(), before);
                break;
            case 0:
                EXPECT_EQ(bar()->value(), 0);
                break;
            case 1:
                EXPECT_GT(bar()->value(), before);
                break;
            default:
                EXPECT_EQ(bar()->value(), bar()->maximum());
                break;
            }
        }
        EXPECT_FALSE(text()->textCursor().hasSelection());
    }

    terminal->setScrollLocked(false);
    QTest::keyClick(text(), Qt::Key_ScrollLock);
    EXPECT_TRUE(terminal->isScrollLocked());
    EXPECT_TRUE(lock->isChecked());
    lock->setFocus();
    QTest::keyClick(lock, Qt::Key_ScrollLock);
    EXPECT_FALSE(terminal->isScrollLocked());
}

// With the lock on, the button counts the lines since the reader was last at the end, is named for screen
// readers, is reached by the keyboard, and shows the end; the lock stays on, so what comes next is counted
// again.
TEST_F(ScrollLock, TheJumpButtonCountsNewLinesAndShowsTheEnd) {
    fill(300);
    terminal->setScrollLocked(true);
    bar()->setValue(10);
    EXPECT_FALSE(jump()->isVisible()); // nothing new yet
    write(numbered(QStringLiteral("one"), 1));
    ASSERT_TRUE(jump()->isVisible());
    EXPECT_EQ(jump()->text(), QStringLiteral("\u2193 ") + newLines(1));
    writeLines(1, 1233, 100, [](int i) { return numbered(QStringLiteral("more"), i); });
    EXPECT_EQ(jump()->text(), QStringLiteral("\u2193 ") + newLines(1234));
    EXPECT_EQ(jump()->accessibleName(), QStringLiteral("Jump to end, ") + newLines(1234));
    EXPECT_EQ(bar()->value(), 10);
    // The button lies over the text, inside the terminal.
    EXPECT_TRUE(terminal->rect().contains(jump()->geometry()));

    const struct {
        const char* how;
        std::function<void()> press;
    } presses[] = {
        {"click", [&] { QTest::mouseClick(jump(), Qt::LeftButton); }},
        {"keyboard",
         [&] {
             text()->setFocus();
             QTest::keyClick(text(), Qt::Key_Tab);
             ASSERT_TRUE(jump()->hasFocus());
             QTest::keyClick(jump(), Qt::Key_Space);
         }},
        {"Ctrl+End",
         [&] {
             text()->setFocus();
             QTest::keyClick(text(), Qt::Key_End, Qt::ControlModifier);
         }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.how);
        bar()->setValue(10);
        write(numbered(QStringLiteral("again"), 1));
        ASSERT_TRUE(jump()->isVisible());
        press.press();
        EXPECT_TRUE(waitUntil([&] { return atEnd() && !jump()->isVisible(); }, 2000));
        EXPECT_FALSE(jump()->hasFocus());
        // Still locked: what comes next stays below the view and is counted.
        writeLines(1, 50, 10, [](int i) { return numbered(QStringLiteral("then"), i); });
        QTest::qWait(150);
        EXPECT_FALSE(atEnd());
        ASSERT_TRUE(jump()->isVisible());
        EXPECT_EQ(jump()->text(), QStringLiteral("\u2193 ") + newLines(50));
    }
}

TEST_F(ScrollLock, AnotherTaskIsShownFromItsEnd) {
    fill(300);
    terminal->setScrollLocked(true);
    bar()->setValue(0);
    auto other = std::make_shared<CircularBuffer>(bufferLines);
    for (int i = 1; i <= 300; ++i) {
        other->append(numbered(QStringLiteral("other"), i));
    }
    feed.setBuffer(other);
    EXPECT_TRUE(waitUntil([&] { return atEnd(); }, 2000));
    EXPECT_FALSE(jump()->isVisible());
}

TEST_F(ScrollLock, TheTerminalIsNamedAfterItsTask) {
    const auto named = [&] {
        return QAccessible::queryAccessibleInterface(terminal.get())->text(QAccessible::Name);
    };
    EXPECT_EQ(named(), "Task output");
    feed.setTaskName(QStringLiteral("build"));
    EXPECT_EQ(named(), "Output of build");
    EXPECT_EQ(text()->accessibleName(), "Output of build");
    feed.setTaskName(QStringLiteral("dev"));
    EXPECT_EQ(named(), "Output of dev");
}

// The scroll bar is drawn in the panel's dark colours in both themes: a dark groove, a lighter handle.
TEST_F(ScrollLock, TheScrollBarMatchesTheDarkPanelInBothThemes) {
    const auto restore = qScopeGuard([] { Theme::apply(Theme::Brightness::light); });
    fill(300);
    for (const Theme::Brightness brightness : {Theme::Brightness::light, Theme::Brightness::dark}) {
        SCOPED_TRACE(brightness == Theme::Brightness::light ? "light" : "dark");
        Theme::apply(brightness);
        QCoreApplication::processEvents();
        bar()->setValue(0);
        const QImage image = bar()->grab().toImage();
        int lightest = 0;
        int darkest = 255;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const int lightness = QColor(image.pixel(x, y)).lightness();
                lightest = std::max(lightest, lightness);
                darkest = std::min(darkest, lightness);
            }
        }
        EXPECT_LT(darkest, 16) << "the groove is the panel's black";
        EXPECT_GT(lightest, 40) << "the handle shows on it";
        EXPECT_LT(lightest, 160) << "a muted handle, not a light bar";
        // The groove at the far end from the handle (scrolled to the top) is black.
        EXPECT_LT(QColor(image.pixel(image.width() / 2, image.height() - 2)).lightness(), 16);
    }
}

// Locked and scrolled up, a large write is drawn a frame's worth at a time over several turns of the event
// loop, and what it shows in the end is every character in order, in its colours.
TEST_F(ScrollLock, ALargeWriteIsDrawnInSlicesWithNothingLostOrReordered) {
    fill(300);
    terminal->setScrollLocked(true);
    const QString top = scrollToMiddle();
    QString chunk;
    for (int i = 1; i <= 6000; ++i) {
        chunk += QStringLiteral("\x1b[3%1mslice %2\x1b[0m%3\n")
                     .arg(i % 7 + 1)
                     .arg(i)
                     .arg(i % 10 == 0 ? QStringLiteral(" https://example.com/%1").arg(i) : QString());
    }
    write(chunk);
    // One write of 6,000 lines: not all drawn in the turn that announced it.
    EXPECT_LT(text()->document()->blockCount(), 6300);
    const QString output = buffer->content();
    ASSERT_TRUE(waitUntil([&] { return showsExactly(output); }, 30000))
        << firstDifference(shownCharacters(*text()->document()), parsedCharacters(output));
    EXPECT_EQ(firstVisibleLine(), top);
    EXPECT_EQ(jump()->text(), QStringLiteral("\u2193 ") + newLines(6000));
}

// Focus on the terminal shows: a ring in the dark panel's primary colour around the text, and none without.
TEST_F(ScrollLock, AFocusedTerminalShowsARing) {
    fill(50);
    const auto edge = [&] { return terminal->grab().toImage().pixelColor(1, terminal->height() / 2); };
    terminal->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(terminal->window()));
    text()->setFocus();
    ASSERT_TRUE(text()->hasFocus());
    const QColor ring = edge();
    EXPECT_EQ(ring, Theme::load(Theme::Brightness::dark).colour(ColourRole::primary));
    text()->clearFocus();
    EXPECT_LT(edge().lightness(), 16);
}
