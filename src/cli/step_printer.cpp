#include "cli/step_printer.h"

#include "cli/terminal_text.h"
#include "utils/data_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int defaultColumns = 80;
const QString logIndent = QStringLiteral("    ");

int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return defaultColumns;
}

void writeText(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void printLine(std::FILE* stream, const QString& line) {
    writeText(stream, line + QLatin1Char('\n'));
}

StepPrinter::StepPrinter(std::FILE* out, std::FILE* err)
    : m_out(out)
    , m_err(err)
    , m_progressLines(::isatty(::fileno(out)) == 1) {}

StepPrinter::~StepPrinter() {
    clearProgress();
}

QString StepPrinter::statusWord(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::pending:
        return QStringLiteral("pending");
    case LaunchStepStatus::running:
        return QStringLiteral("running");
    case LaunchStepStatus::paused:
        return QStringLiteral("paused");
    case LaunchStepStatus::completed:
        return QStringLiteral("completed");
    case LaunchStepStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString StepPrinter::progressLine(const LaunchProgress& progress, int columns) {
    const int width = std::max(columns - 1, 0);
    const QString percent =
        QStringLiteral("%1 %").arg(DataSize::fraction(progress.done, progress.total, 100), 3);
    const QString figures =
        percent + QStringLiteral("  ") + DataSize::progressText(progress.done, progress.total);
    // The bar takes what the figures leave, up to 30 cells; below 10 cells it is left out.
    const int barCells = std::min<int>(30, width - static_cast<int>(logIndent.size() + figures.size()) - 4);
    QString line = logIndent;
    if (barCells >= 10) {
        const int filled = DataSize::fraction(progress.done, progress.total, barCells);
        line += QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                QString(barCells - filled, QLatin1Char('.')) + QStringLiteral("]  ");
    }
    line += figures;
    return line.left(width);
}

void StepPrinter::print(const LaunchStep& step) {
    const auto previous = m_seen.constFind(step.title);
    const bool known = previous != m_seen.constEnd();
    const qsizetype printedLogs = known ? previous->logs.size() : 0;
    const bool statusLine = !known || previous->status != step.status || previous->message != step.message;
    if (statusLine || printedLogs < step.logs.size()) {
        // Lines go above the progress line: take it away, write, and show it again below.
        clearProgress();
    }
    if (statusLine) {
        QString line = QLatin1Char('[') + statusWord(step.status) + QStringLiteral("] ") +
                       escapeForTerminal(step.titleWithDuration());
        if (step.message && !step.message->isEmpty()) {
            line += QStringLiteral(": ") + escapeForTerminal(*step.message);
        }
        printLine(step.status == LaunchStepStatus::failed ? m_err : m_out, line);
    }
    for (qsizetype i = printedLogs; i < step.logs.size(); ++i) {
        printLine(m_out, logIndent + escapeForTerminal(step.logs[i]));
    }
    // Past the first lines, those left out are counted once the step has ended, under its last shown line,
    // and its last lines follow: how the step ended is never among those left out.
    const bool ended = step.status == LaunchStepStatus::completed || step.status == LaunchStepStatus::failed;
    if (ended && step.logs.totalCount() > step.logs.size() && !m_noted.contains(step.title)) {
        clearProgress();
        if (step.logs.omittedCount() > 0) {
            printLine(m_out, logIndent + step.logs.omissionNote());
        }
        for (const QString& line : step.logs.tailLines()) {
            printLine(m_out, logIndent + escapeForTerminal(line));
        }
        m_noted.insert(step.title);
    }
    m_seen.insert(step.title, step);

    if (!m_progressLines) {
        return;
    }
    if (step.progress && step.status == LaunchStepStatus::running) {
        m_progressTitle = step.title;
        showProgress(progressLine(*step.progress, terminalColumns(m_out)));
    } else if (step.title == m_progressTitle) {
        // The upload ended (or the step did): the line goes.
        m_progressTitle.clear();
        clearProgress();
    } else if (const auto owner = m_seen.constFind(m_progressTitle);
               owner != m_seen.constEnd() && owner->progress) {
        // Another step's lines were written above the line: show it again.
        showProgress(progressLine(*owner->progress, terminalColumns(m_out)));
    }
}

void StepPrinter::printBuildLine(const QString& line) {
    clearProgress();
    printLine(m_out, QStringLiteral("  [build] ") + escapeForTerminal(line));
}

void StepPrinter::showProgress(const QString& line) {
    if (m_shownLine == line) {
        return;
    }
    // Carriage return, the new text, and blanks over whatever the longer old text left.
    const qsizetype leftover = m_shownLine ? std::max<qsizetype>(m_shownLine->size() - line.size(), 0) : 0;
    writeText(m_out, QLatin1Char('\r') + line + QString(leftover, QLatin1Char(' ')));
    m_shownLine = line;
}

void StepPrinter::clearProgress() {
    if (!m_shownLine) {
        return;
    }
    writeText(m_out, QLatin1Char('\r') + QString(m_shownLine->size(), QLatin1Char(' ')) + QLatin1Char('\r'));
    m_shownLine.reset();
}
