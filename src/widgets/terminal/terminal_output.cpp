#include "widgets/terminal/terminal_output.h"

#include "base/theme.h"
#include "utils/circular_buffer.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_text_view.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QStackedLayout>
#include <algorithm>

namespace {

// Drawing time per frame. Lines cost what Qt's text document makes them cost (a few microseconds each);
// beyond this budget the view draws the newest lines first and the rest in later frames.
constexpr qint64 frameBudgetNs = 8'000'000;
constexpr int frameMs = 16;
// How long a held-back end (an address or a prompt with nothing after it yet) waits for the rest.
constexpr int settleMs = 300;

// Where the last `count` pieces of `text` (split at "\n") begin; 0 when it has no more.
qsizetype startOfLastLines(QStringView text, qsizetype count) {
    qsizetype from = text.size() - 1;
    qsizetype found = 0;
    while (from >= 0) {
        const qsizetype lineFeed = text.lastIndexOf(QLatin1Char('\n'), from);
        if (lineFeed < 0) {
            return 0;
        }
        if (++found == count) {
            return lineFeed + 1;
        }
        from = lineFeed - 1;
    }
    return 0;
}

} // namespace

TerminalOutput::TerminalOutput(QWidget* parent)
    : QWidget(parent)
    , m_text(new TerminalTextView(this))
    , m_placeholderLabel(new QLabel(this))
    , m_pages(new QStackedLayout(this)) {
    m_text->setObjectName(QStringLiteral("terminalText"));
    m_placeholderLabel->setObjectName(QStringLiteral("terminalPlaceholder"));
    m_placeholderLabel->setAlignment(Qt::AlignCenter);
    m_placeholderLabel->setWordWrap(true);
    m_placeholderLabel->setAutoFillBackground(true);
    QPalette placeholderPalette = m_placeholderLabel->palette();
    placeholderPalette.setColor(QPalette::Window, QColor(0x00, 0x00, 0x00));
    placeholderPalette.setColor(QPalette::WindowText,
                                Theme::load(Theme::Brightness::dark).colour(ColourRole::onSurfaceVariant));
    m_placeholderLabel->setPalette(placeholderPalette);
    m_pages->addWidget(m_text);
    m_pages->addWidget(m_placeholderLabel);
    m_pages->setCurrentWidget(m_text);

    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &TerminalOutput::showPending);
    m_backfill.setSingleShot(true);
    connect(&m_backfill, &QTimer::timeout, this, &TerminalOutput::backfill);
}

void TerminalOutput::setFeed(OutputFeed* feed) {
    disconnect(m_connection);
    m_feed = feed;
    if (feed) {
        m_connection = connect(feed, &OutputFeed::changed, this, &TerminalOutput::sync);
    }
    sync();
}

void TerminalOutput::setPlaceholder(const std::optional<QString>& placeholder) {
    m_placeholder = placeholder;
    const std::shared_ptr<CircularBuffer> current = buffer();
    updatePage(!current || current->lineCount() == 0);
}

void TerminalOutput::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    sync();
}

std::shared_ptr<CircularBuffer> TerminalOutput::buffer() const {
    return m_feed ? m_feed->buffer() : nullptr;
}

void TerminalOutput::updatePage(bool outputEmpty) {
    if (m_placeholder && outputEmpty) {
        m_placeholderLabel->setText(*m_placeholder);
        m_pages->setCurrentWidget(m_placeholderLabel);
    } else {
        m_pages->setCurrentWidget(m_text);
    }
}

void TerminalOutput::reset() {
    m_settle.stop();
    m_backfill.stop();
    m_olderPieces.clear();
    m_provisional = QTextCursor();
    m_text->clearText();
    m_stream.reset();
    m_afterCarriageReturn = false;
}

void TerminalOutput::sync() {
    // Nobody sees a hidden terminal: it catches up when it is shown again.
    if (!isVisible()) {
        return;
    }
    const std::shared_ptr<CircularBuffer> current = buffer();
    bool rebuilt = false;
    if (current != m_buffer.lock() || (current && current->generation() != m_generation)) {
        // Another task, a restart that cleared the buffer, or a buffer dropped with its project.
        reset();
        m_buffer = current;
        m_generation = current ? current->generation() : 0;
        m_readPosition = current ? current->startPosition() : 0;
        m_documentStart = m_readPosition;
        rebuilt = true;
    }
    updatePage(!current || current->lineCount() == 0);
    if (!current || current->endPosition() == m_readPosition) {
        return;
    }
    removeProvisional();
    QElapsedTimer clock;
    clock.start();
    const qsizetype affordable = affordableLines();
    const std::optional<QString> fresh = current->textFrom(m_readPosition);
    qsizetype lines = fresh ? fresh->count(QLatin1Char('\n')) + 1 : 0;
    // Drawing anew also lets the document forget the link formats of lines long gone, which a task that
    // prints addresses for days would otherwise pile up.
    const bool tail = !fresh || lines > affordable || m_text->linkFormatCount() > TerminalTextView::maxLines;
    if (tail) {
        // More than a frame can draw, the buffer dropped lines this view never read, or too many links.
        const QString content = current->content();
        lines = std::min(affordable, content.count(QLatin1Char('\n')) + 1);
        writeTail(content, current->startPosition(), lines);
        rebuilt = true;
    } else {
        writeAtEnd(*fresh);
    }
    m_readPosition = current->endPosition();
    measure(clock.nsecsElapsed(), lines);
    m_text->followEnd(rebuilt);
    if (m_stream.pending().isEmpty()) {
        m_settle.stop();
    } else {
        m_settle.start();
    }
    // After drawing only the newest lines, the older ones wait for a frame without another such flood: while
    // output floods in, every frame draws the newest lines anew and work on older ones would be lost.
    if (m_documentStart > current->startPosition() && (tail || !m_backfill.isActive())) {
        m_backfill.start(frameMs);
    }
}

AnsiParser::Sink TerminalOutput::sinkAt(QTextCursor& cursor) {
    return [this, &cursor](QStringView text, const AnsiStyle& style, bool isLink) {
        // The document copies the characters; no string of our own is needed for them.
        cursor.insertText(QString::fromRawData(text.data(), text.size()),
                          m_text->formatFor(style, isLink, text));
    };
}

void TerminalOutput::writeAtEnd(QStringView text) {
    // The document takes "\r\n" as one line break; cut in two by the pipe, the "\n" after a "\r" already
    // drawn would add a second one.
    if (m_afterCarriageReturn && text.startsWith(u'\n')) {
        text = text.mid(1);
    }
    if (!text.isEmpty()) {
        m_afterCarriageReturn = text.endsWith(u'\r');
    }
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    m_stream.append(text, sinkAt(cursor));
    cursor.endEditBlock();
}

void TerminalOutput::writeTail(const QString& content, qint64 contentStart, qsizetype lines) {
    const qsizetype from = startOfLastLines(content, lines);
    reset();
    // The style where the drawn part begins is what the lines before it leave, read from the buffer's start.
    m_stream.skip(QStringView(content).first(from));
    m_documentStart = contentStart + from;
    writeAtEnd(QStringView(content).mid(from));
}

void TerminalOutput::backfill() {
    const std::shared_ptr<CircularBuffer> current = buffer();
    QTextDocument* document = m_text->document();
    if (!current || current != m_buffer.lock() || current->generation() != m_generation ||
        m_documentStart <= current->startPosition() || document->blockCount() >= TerminalTextView::maxLines) {
        // Nothing older to show, or the document is full (it may have dropped its first lines).
        m_olderPieces.clear();
        return;
    }
    if (m_olderPieces.empty() || m_olderPieces.back().position < current->startPosition()) {
        planBackfill(*current);
    }
    if (m_olderPieces.empty()) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    Piece piece = std::move(m_olderPieces.back());
    m_olderPieces.pop_back();
    const QString older = current->text(piece.position, m_documentStart).value_or(QString());

    QScrollBar* bar = m_text->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum() || m_text->isFollowingEnd();
    const int value = bar->value();
    const int blocksBefore = document->blockCount();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    piece.stream.append(older, sinkAt(cursor));
    cursor.endEditBlock();
    m_documentStart = piece.position;
    // What was on screen stays on screen.
    bar->setValue(atEnd ? bar->maximum() : value + document->blockCount() - blocksBefore);
    measure(clock.nsecsElapsed(), older.count(QLatin1Char('\n')));
    if (!m_olderPieces.empty()) {
        m_backfill.start(0);
    }
}

void TerminalOutput::planBackfill(const CircularBuffer& buffer) {
    m_olderPieces.clear();
    const qint64 start = buffer.startPosition();
    // The lines before the first one shown; they end with the line feed before it.
    const QString older = buffer.text(start, m_documentStart).value_or(QString());
    qsizetype room = TerminalTextView::maxLines - m_text->document()->blockCount();
    const qsizetype step = affordableLines();
    std::vector<qsizetype> starts;
    qsizetype end = older.size();
    while (room > 0 && end > 0) {
        const qsizetype lines = std::min(step, room);
        end = startOfLastLines(QStringView(older).first(end), lines + 1);
        starts.push_back(end);
        room -= lines;
    }
    // One pass over the older text finds the style where each piece starts.
    AnsiStream stream;
    qsizetype read = 0;
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
        stream.skip(QStringView(older).mid(read, *it - read));
        read = *it;
        m_olderPieces.push_back(Piece{start + *it, stream});
    }
}

void TerminalOutput::showPending() {
    if (m_stream.pending().isEmpty()) {
        return;
    }
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    m_provisional = cursor;
    m_provisional.setKeepPositionOnInsert(true);
    cursor.beginEditBlock();
    m_stream.pendingSpans(sinkAt(cursor));
    cursor.endEditBlock();
    m_text->followEnd(false);
}

void TerminalOutput::removeProvisional() {
    if (m_provisional.isNull()) {
        return;
    }
    // Only the position stayed put while the text went in after it; the anchor moved along.
    m_provisional.clearSelection();
    m_provisional.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    m_provisional.removeSelectedText();
    m_provisional = QTextCursor();
}

qsizetype TerminalOutput::affordableLines() const {
    const auto lines = static_cast<qsizetype>(static_cast<double>(frameBudgetNs) / m_nanosPerLine);
    return std::clamp<qsizetype>(lines, 200, TerminalTextView::maxLines);
}

void TerminalOutput::measure(qint64 nanoseconds, qsizetype lines) {
    // Small writes say more about fixed costs than about lines.
    if (lines < 100) {
        return;
    }
    const double perLine = static_cast<double>(nanoseconds) / static_cast<double>(lines);
    m_nanosPerLine = std::clamp(0.7 * m_nanosPerLine + 0.3 * perLine, 200.0, 200000.0);
}
