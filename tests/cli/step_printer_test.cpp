// The publisher's step printer: the same lines on a terminal and in a pipe, and on a terminal only, one
// progress line rewritten in place while parts upload and wiped when the upload ends.

#include "cli/step_printer.h"

#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Where the printer writes, and everything written there so far.
class Sink {
public:
    virtual ~Sink() = default;
    [[nodiscard]] std::FILE* out() const { return m_out; }
    // Everything written since the last call.
    QByteArray drain() {
        QByteArray bytes;
        char chunk[4096];
        // Loops until the descriptor has nothing left. The read end is non-blocking, so an empty
        // pipe or terminal returns -1 (EAGAIN) and ends the loop instead of waiting. End of file
        // (0) also ends it, and only EINTR retries.
        while (true) {
            const ssize_t count = ::read(m_readFd, chunk, sizeof(chunk));
            if (count > 0) {
                bytes.append(chunk, count);
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        return bytes;
    }

protected:
    // Takes both descriptors. The read end is made non-blocking so drain() can stop when nothing
    // is left. The write end becomes the stdio stream handed to the printer, and fclose later
    // closes it together with its descriptor.
    void open(int readFd, int writeFd) {
        m_readFd = readFd;
        ::fcntl(m_readFd, F_SETFL, ::fcntl(m_readFd, F_GETFL) | O_NONBLOCK);
        m_out = ::fdopen(writeFd, "w");
    }
    // fclose also closes the write descriptor that fdopen wrapped, so only the read end is closed
    // by hand.
    void close() {
        if (m_out != nullptr) {
            std::fclose(m_out);
        }
        ::close(m_readFd);
    }

private:
    int m_readFd = -1;
    std::FILE* m_out = nullptr;
};

// A plain pipe is not a terminal, so its output is the reference: lines only, with no progress
// drawing.
class PipeSink : public Sink {
public:
    PipeSink() {
        int fds[2];
        // fds[0] is the read end and fds[1] the write end, so the printer writes where drain()
        // reads.
        EXPECT_EQ(::pipe(fds), 0);
        open(fds[0], fds[1]);
    }
    ~PipeSink() override { close(); }
};

// A pseudo-terminal of `columns` columns in raw mode: what the printer writes arrives byte for byte.
class TerminalSink : public Sink {
public:
    // The window size given to openpty is what the printer reads back as the terminal width; the
    // 24 rows only fill out the structure.
    explicit TerminalSink(unsigned short columns) {
        int controller = -1;
        int terminal = -1;
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        EXPECT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, &size), 0);
        // cfmakeraw turns off output processing and echo, so a '\n' from the printer is not sent
        // as "\r\n".
        termios mode{};
        ::tcgetattr(terminal, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
        // The controller side is what drain() reads; the terminal side is what the printer writes
        // to, so the printer sees a real terminal.
        open(controller, terminal);
    }
    ~TerminalSink() override { close(); }
};

// A screen that understands what the printer may send: text, carriage return and line feed.
class Screen {
public:
    // '\r' only moves to column 0 without erasing, so later text overwrites in place. A character
    // past the end pads with spaces first: on "ab" at column 4 the line becomes "ab  " and the
    // character goes at index 4. After '\r' on "abc", writing 'x' gives "xbc".
    void feed(const QByteArray& bytes) {
        for (const QChar c : QString::fromUtf8(bytes)) {
            if (c == QLatin1Char('\r')) {
                m_column = 0;
            } else if (c == QLatin1Char('\n')) {
                m_lines.append(QString());
                m_column = 0;
            } else {
                QString& line = m_lines.last();
                line = line.leftJustified(m_column, QLatin1Char(' '));
                line.replace(m_column, 1, c);
                ++m_column;
            }
        }
    }
    // The lines as a person sees them (trailing blanks are invisible).
    [[nodiscard]] QStringList lines() const {
        // Trailing spaces are chopped, so a line overwritten with blanks reads as empty.
        QStringList shown;
        for (const QString& line : m_lines) {
            QString trimmed = line;
            while (trimmed.endsWith(QLatin1Char(' '))) {
                trimmed.chop(1);
            }
            shown.append(trimmed);
        }
        return shown;
    }
    // After a final '\n' this is the fresh empty line, which is how a test sees that nothing is
    // left at the bottom.
    [[nodiscard]] QString bottomLine() const { return lines().last(); }

private:
    // Starts with one empty line so last() has a line to write into before any '\n'.
    QStringList m_lines{QString()};
    int m_column = 0;
};

// A completed step ends 1500 ms after its fixed start, which the printer shows as "(1.5s)".
LaunchStep step(const char* title, LaunchStepStatus status, const QStringList& logs = {},
                std::optional<LaunchProgress> progress = std::nullopt) {
    LaunchStep s;
    s.title = QString::fromLatin1(title);
    s.status = status;
    s.logs = logs;
    s.progress = progress;
    s.startTime = QDateTime(QDate(2025, 1, 1), QTime(12, 0));
    if (status == LaunchStepStatus::completed) {
        s.endTime = s.startTime.addMSecs(1500);
    }
    return s;
}

// Shown as "48.0 MB": the expected lines count a megabyte as 1,000,000 bytes, so 12,400,000 reads
// "12.4 MB".
constexpr qint64 total = 48'000'000;

// An upload as the launch reports it: chunk lines, progress values, then the step completes.
QList<LaunchStep> upload() {
    // Each value carries every log line so far, not only the new ones, yet the pipe test expects
    // each line printed once.
    const QStringList first = {QStringLiteral("Uploading 7 parts in 2 chunk(s)"),
                               QStringLiteral("Uploading chunk 1/2 (1 parts)")};
    const QStringList second = first + QStringList{QStringLiteral("Uploading chunk 2/2 (6 parts)")};
    const QStringList all = second + QStringList{QStringLiteral("\u2705 All missing parts uploaded")};
    return {
        step("Uploading missing parts", LaunchStepStatus::running, first, LaunchProgress{0, total}),
        step("Uploading missing parts", LaunchStepStatus::running, first, LaunchProgress{12'400'000, total}),
        step("Uploading missing parts", LaunchStepStatus::running, second, LaunchProgress{30'000'000, total}),
        step("Uploading missing parts", LaunchStepStatus::running, second, LaunchProgress{total, total}),
        step("Uploading missing parts", LaunchStepStatus::completed, all),
        step("Finalizing launch", LaunchStepStatus::running),
    };
}

} // namespace

TEST(StepPrinter, InAPipeProgressAddsNothing) {
    PipeSink withProgress;
    PipeSink withoutProgress;
    {
        // The inner braces destroy both printers before the pipes are drained, so anything a
        // printer writes as it ends is part of the comparison.
        StepPrinter printer(withProgress.out(), stderr);
        StepPrinter plain(withoutProgress.out(), stderr);
        for (LaunchStep value : upload()) {
            printer.print(value);
            value.progress.reset();
            plain.print(value);
        }
    }
    const QByteArray printed = withProgress.drain();
    EXPECT_EQ(printed, withoutProgress.drain());
    EXPECT_FALSE(printed.contains('\r'));
    // The trailing empty string comes from the final '\n'.
    EXPECT_EQ(QString::fromUtf8(printed).split(QLatin1Char('\n')),
              (QStringList{"[running] Uploading missing parts", "    Uploading 7 parts in 2 chunk(s)",
                           "    Uploading chunk 1/2 (1 parts)", "    Uploading chunk 2/2 (6 parts)",
                           "[completed] Uploading missing parts (1.5s)",
                           "    \u2705 All missing parts uploaded", "[running] Finalizing launch", ""}));
}

// The bar has 30 cells and figures are cut down, not rounded. 12,400,000 of 48,000,000 is 25.8 %,
// shown as 25 % and 7 cells (30 × 0.258 = 7.75). 30,000,000 is 62.5 %, shown as 62 % and 18 cells
// (18.75). Once the step completes the line is gone.
TEST(StepPrinter, OnATerminalOneProgressLineIsRewrittenAndWipedAtTheEnd) {
    TerminalSink terminal(80);
    PipeSink reference;
    Screen screen;
    StepPrinter printer(terminal.out(), stderr);
    StepPrinter plain(reference.out(), stderr);
    const QList<LaunchStep> values = upload();
    QByteArray referenceText;
    // What the bottom line of the terminal reads after each value.
    const char* const bottom[] = {
        "    [..............................]    0 %  0.0 MB of 48.0 MB",
        "    [#######.......................]   25 %  12.4 MB of 48.0 MB",
        "    [##################............]   62 %  30.0 MB of 48.0 MB",
        "    [##############################]  100 %  48.0 MB of 48.0 MB",
        "",
        "",
    };
    for (qsizetype i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        printer.print(values[i]);
        LaunchStep withoutProgress = values[i];
        withoutProgress.progress.reset();
        plain.print(withoutProgress);
        // Both sides are drained after every value, so each check covers exactly what that value
        // wrote.
        const QByteArray written = terminal.drain();
        const QByteArray lines = reference.drain();
        referenceText += lines;
        screen.feed(written);
        EXPECT_EQ(screen.bottomLine(), QString::fromUtf8(bottom[i]));
        EXPECT_EQ(written.count('\n'), lines.count('\n')) << "progress never adds a line";
    }
    // Above the progress line, and once it is gone, the terminal shows exactly what a pipe gets.
    EXPECT_EQ(screen.lines().join(QLatin1Char('\n')), QString::fromUtf8(referenceText));
}

TEST(StepPrinter, ProgressLineRedrawsOnlyWhenItsTextChanges) {
    TerminalSink terminal(80);
    StepPrinter printer(terminal.out(), stderr);
    printer.print(step("Uploading bundle", LaunchStepStatus::running, {}, LaunchProgress{1'000'000, total}));
    terminal.drain();
    // 1,000 bytes more do not change the figures shown.
    printer.print(step("Uploading bundle", LaunchStepStatus::running, {}, LaunchProgress{1'001'000, total}));
    EXPECT_TRUE(terminal.drain().isEmpty());
}

TEST(StepPrinter, TheProgressLineFitsTheTerminalWidth) {
    struct Row {
        int columns;
        const char* line;
    };
    // At 80 columns the bar has 30 cells. At 50 it shrinks to 16 cells, 4 of them filled (16 ×
    // 0.258). At 40 it is dropped, and at 20 the text itself is cut after "12.4 MB ", 19
    // characters.
    const Row rows[] = {
        {80, "    [#######.......................]   25 %  12.4 MB of 48.0 MB"},
        {50, "    [####............]   25 %  12.4 MB of 48.0 MB"},
        {40, "     25 %  12.4 MB of 48.0 MB"},
        {20, "     25 %  12.4 MB "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.columns);
        const QString line = StepPrinter::progressLine(LaunchProgress{12'400'000, total}, row.columns);
        EXPECT_EQ(line, QString::fromUtf8(row.line));
        EXPECT_LT(line.size(), row.columns) << "the last column stays free so the terminal never wraps";
    }

    // The printer asks the terminal how wide it is.
    TerminalSink narrow(40);
    Screen screen;
    // No width is passed here, so the printer must find the 40 columns itself and draw the
    // bar-less form.
    StepPrinter printer(narrow.out(), stderr);
    printer.print(step("Uploading bundle", LaunchStepStatus::running, {}, LaunchProgress{12'400'000, total}));
    screen.feed(narrow.drain());
    EXPECT_EQ(screen.bottomLine(), QStringLiteral("     25 %  12.4 MB of 48.0 MB"));
}

// clearProgress() removes the progress text first, so the command's own message takes the row the
// progress line had instead of landing after it.
TEST(StepPrinter, ALineWrittenElsewhereFirstWipesTheProgressLine) {
    TerminalSink terminal(80);
    Screen screen;
    {
        StepPrinter printer(terminal.out(), stderr);
        printer.print(
            step("Uploading bundle", LaunchStepStatus::running, {}, LaunchProgress{6'000'000, total}));
        screen.feed(terminal.drain());
        ASSERT_FALSE(screen.bottomLine().isEmpty());
        // The command prints a message of its own (Ctrl-C): the line goes first.
        printer.clearProgress();
        printLine(terminal.out(), QStringLiteral("Cancelling the launch"));
        screen.feed(terminal.drain());
        EXPECT_EQ(screen.lines(), (QStringList{"[running] Uploading bundle", "Cancelling the launch", ""}));

        // A printer that ends with a line shown leaves a clean terminal.
        printer.print(
            step("Uploading bundle", LaunchStepStatus::running, {}, LaunchProgress{7'000'000, total}));
    }
    // Ending the printer wiped the progress line it had just drawn, so the bottom row is empty.
    screen.feed(terminal.drain());
    EXPECT_EQ(screen.bottomLine(), QString());
}
