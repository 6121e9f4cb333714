#pragma once

// A terminal on a feed, shown, and the output written straight into the feed's buffer as a task's output
// would be.

#include "support/shown_text.h"
#include "support/temp_home.h"
#include "utils/circular_buffer.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_output.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

inline constexpr int bufferLines = 10000;

inline const QString colouredOutput =
    QStringLiteral("\x1b[1;31mred bold\x1b[0m plain \x1b[42mon green\x1b[0m\n"
                   "visit https://example.com/docs now, not ftp://example.com/file\n");

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        feed.setBuffer(buffer);
        terminal = std::make_unique<TerminalOutput>();
        terminal->setFeed(&feed);
        terminal->resize(640, 360);
        terminal->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(terminal.get()));
    }

    // Appends `text` to the shown buffer and announces it, as the hub does once per frame.
    void write(const QString& text) {
        buffer->append(text);
        feed.setBuffer(buffer);
    }
    // Writes `lines` lines made by `line(i)`, i from `first` on, `perWrite` lines to a write, letting the
    // event loop run between writes as a pipe does.
    void writeLines(int first, int lines, int perWrite, const std::function<QString(int)>& line) {
        QString chunk;
        for (int i = first; i < first + lines; ++i) {
            chunk += line(i);
            if ((i - first + 1) % perWrite == 0 || i == first + lines - 1) {
                write(chunk);
                chunk.clear();
                QCoreApplication::processEvents();
            }
        }
    }

    [[nodiscard]] QPlainTextEdit* text() const {
        return terminal->findChild<QPlainTextEdit*>("terminalText");
    }
    // The line at the top of the view.
    [[nodiscard]] QString firstVisibleLine() const {
        return text()->cursorForPosition(QPoint(20, 2)).block().text();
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

    OutputFeed feed;
    std::shared_ptr<CircularBuffer> buffer = std::make_shared<CircularBuffer>(bufferLines);
    std::unique_ptr<TerminalOutput> terminal;
};
