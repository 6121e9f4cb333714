#include "widgets/terminal/terminal_output.h"

#include "base/style.h"
#include "base/theme.h"
#include "utils/circular_buffer.h"
#include "widgets/terminal/output_feed.h"
#include "widgets/terminal/terminal_text_view.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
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

// Where the text after the first `count` line feeds of `text` begins; its size when it has fewer.
qsizetype endOfFirstLines(QStringView text, qsizetype count) {
    qsizetype from = 0;
    for (qsizetype found = 0; found < count; ++found) {
        const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'), from);
        if (lineFeed < 0) {
            return text.size();
        }
        from = lineFeed + 1;
    }
    return from;
}

constexpr int jumpMargin = 16;
constexpr int focusRing = 2;

} // namespace

TerminalOutput::TerminalOutput(QWidget* parent)
    : QWidget(parent)
    , m_text(new TerminalTextView(this))
    , m_jump(new QPushButton(this))
    , m_lock(new QToolButton(this))
    , m_placeholderLabel(new QLabel(this))
    , m_pages(new QStackedLayout) {
    // The pages sit inside a margin that holds the focus ring (a stacked layout ignores its own margins).
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(focusRing, focusRing, focusRing, focusRing);
    outer->setSpacing(0);
    outer->addLayout(m_pages);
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
    m_text->installEventFilter(this);
    m_pages->setCurrentWidget(m_text);

    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &TerminalOutput::showPending);
    m_backfill.setSingleShot(true);
    connect(&m_backfill, &QTimer::timeout, this, &TerminalOutput::backfill);
    m_nextSlice.setSingleShot(true);
    connect(&m_nextSlice, &QTimer::timeout, this, &TerminalOutput::sync);

    // Floats over the bottom right of the text, on the dark panel's colours whatever the theme.
    m_jump->setObjectName(QStringLiteral("terminalJumpToEnd"));
    m_jump->setCursor(Qt::PointingHandCursor);
    m_jump->setFocusPolicy(Qt::StrongFocus);
    m_jump->setToolTip(QStringLiteral("Jump to the end"));
    m_jump->setAccessibleDescription(QStringLiteral("Shows the newest output (Ctrl+End)"));
    const Theme dark = Theme::load(Theme::Brightness::dark);
    m_jump->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                       " padding: 6px 12px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:focus { outline: none; border: 2px solid %5; }")
            .arg(Style::css(dark.colour(ColourRole::primaryContainer)),
                 Style::css(dark.colour(ColourRole::onPrimaryContainer)))
            .arg(Style::cornerRadius)
            .arg(Style::css(dark.colour(ColourRole::primary, 0.5)),
                 Style::css(dark.colour(ColourRole::primary))));
    m_jump->hide();
    connect(m_jump, &QPushButton::clicked, this, &TerminalOutput::jump);
    connect(m_text, &TerminalTextView::followingChanged, this, &TerminalOutput::followingChanged);
    connect(m_text, &TerminalTextView::viewMoved, this, &TerminalOutput::viewMoved);

    // Off by default: the view follows the end. The key works wherever focus is inside the terminal.
    m_lock->setObjectName(QStringLiteral("terminalScrollLock"));
    m_lock->setText(QStringLiteral("Scroll lock"));
    m_lock->setToolTip(QStringLiteral("Scroll lock"));
    m_lock->setAccessibleName(QStringLiteral("Scroll lock"));
    m_lock->setAccessibleDescription(
        QStringLiteral("Keeps the view where it is while output arrives (Scroll Lock)"));
    m_lock->setCheckable(true);
    m_lock->setCursor(Qt::PointingHandCursor);
    m_lock->setFocusPolicy(Qt::StrongFocus);
    // Off, the toggle stays quiet beside the output; on, it takes the filled look of the jump button.
    m_lock->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                       " padding: 4px 10px; }"
                       "QToolButton:hover { background: %5; }"
                       "QToolButton:checked { background: %6; color: %7; border-color: %6; }"
                       "QToolButton:focus { outline: none; border: 2px solid %8; }")
            .arg(Style::css(dark.colour(ColourRole::surfaceContainerHigh)),
                 Style::css(dark.colour(ColourRole::onSurfaceVariant)),
                 Style::css(dark.colour(ColourRole::outlineVariant)))
            .arg(Style::cornerRadius)
            .arg(Style::css(dark.colour(ColourRole::surfaceContainerHighest)),
                 Style::css(dark.colour(ColourRole::primaryContainer)),
                 Style::css(dark.colour(ColourRole::onPrimaryContainer)),
                 Style::css(dark.colour(ColourRole::primary))));
    connect(m_lock, &QToolButton::toggled, m_text, &TerminalTextView::setScrollLocked);

    Style::setDarkPanelScrollBars(m_text);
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

void TerminalOutput::paintEvent(QPaintEvent* /*event*/) {
    // Black like the text, with a ring in the dark panel's primary colour while the text has focus.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x00, 0x00, 0x00));
    if (m_text->hasFocus()) {
        QPen pen(Theme::load(Theme::Brightness::dark).colour(ColourRole::primary));
        pen.setWidth(focusRing);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

bool TerminalOutput::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalOutput::keyPressEvent(QKeyEvent* event) {
    // The Scroll Lock key, wherever focus is in the terminal (the text and the buttons pass it on).
    if (event->key() == Qt::Key_ScrollLock) {
        m_lock->toggle();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TerminalOutput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeJumpButton();
    placeLockButton();
}

void TerminalOutput::setScrollLocked(bool locked) {
    m_lock->setChecked(locked);
}

bool TerminalOutput::isScrollLocked() const {
    return m_lock->isChecked();
}

void TerminalOutput::followingChanged(bool following) {
    if (!following) {
        const std::shared_ptr<CircularBuffer> current = m_buffer.lock();
        m_lineBreaksWhenLeft = current ? current->lineBreaks() : 0;
    }
    updateJumpButton();
}

void TerminalOutput::viewMoved() {
    // Back at the end with the scroll lock on: what was new has been seen.
    if (!m_text->isFollowing() && m_text->isAtEnd()) {
        const std::shared_ptr<CircularBuffer> current = m_buffer.lock();
        m_lineBreaksWhenLeft = current ? current->lineBreaks() : 0;
    }
    updateJumpButton();
}

void TerminalOutput::jump() {
    // The button goes with what it counted; focus stays in the terminal rather than jumping elsewhere.
    const bool hadFocus = m_jump->hasFocus();
    m_text->jumpToEnd();
    if (hadFocus) {
        m_text->setFocus(Qt::OtherFocusReason);
    }
}

void TerminalOutput::updateJumpButton() {
    const std::shared_ptr<CircularBuffer> current = m_buffer.lock();
    const qint64 fresh = current && !m_text->isFollowing() ? current->lineBreaks() - m_lineBreaksWhenLeft : 0;
    if (fresh <= 0) {
        m_jump->hide();
        return;
    }
    const QString count =
        QLocale().toString(fresh) + (fresh == 1 ? QStringLiteral(" new line") : QStringLiteral(" new lines"));
    m_jump->setText(QStringLiteral("\u2193 ") + count);
    m_jump->setAccessibleName(QStringLiteral("Jump to end, ") + count);
    placeJumpButton();
    m_jump->show();
    m_jump->raise();
}

void TerminalOutput::placeLockButton() {
    const QSize size = m_lock->sizeHint();
    const int scrollBar = m_text->verticalScrollBar()->isVisible() ? m_text->verticalScrollBar()->width() : 0;
    m_lock->setGeometry(width() - size.width() - jumpMargin / 2 - scrollBar, jumpMargin / 2, size.width(),
                        size.height());
    m_lock->raise();
}

void TerminalOutput::placeJumpButton() {
    const QSize size = m_jump->sizeHint();
    const int scrollBar = m_text->verticalScrollBar()->isVisible() ? m_text->verticalScrollBar()->width() : 0;
    m_jump->setGeometry(width() - size.width() - jumpMargin - scrollBar,
                        height() - size.height() - jumpMargin, size.width(), size.height());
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
    // The toggle belongs to the text; over the placeholder there is nothing to lock.
    m_lock->setVisible(m_pages->currentWidget() == m_text);
    placeLockButton();
}

void TerminalOutput::reset() {
    m_settle.stop();
    m_backfill.stop();
    m_nextSlice.stop();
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
    const QString name = m_feed && !m_feed->taskName().isEmpty()
                             ? QStringLiteral("Output of ") + m_feed->taskName()
                             : QStringLiteral("Task output");
    if (accessibleName() != name) {
        setAccessibleName(name);
        m_text->setAccessibleName(name);
    }
    bool rebuilt = false;
    bool anotherBuffer = false;
    if (current != m_buffer.lock() || (current && current->generation() != m_generation)) {
        // Another task, a restart that cleared the buffer, or a buffer dropped with its project: drawn
        // anew, and followed from its end.
        reset();
        m_buffer = current;
        m_generation = current ? current->generation() : 0;
        m_readPosition = current ? current->startPosition() : 0;
        m_documentStart = m_readPosition;
        m_lineBreaksWhenLeft = current ? current->lineBreaks() : 0;
        rebuilt = true;
        anotherBuffer = true;
    }
    updatePage(!current || current->lineCount() == 0);
    if (!current || current->endPosition() == m_readPosition) {
        updateJumpButton();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qsizetype affordable = affordableLines(frameBudgetNs);
    const std::optional<QString> fresh = current->textFrom(m_readPosition);
    qsizetype lines = fresh ? fresh->count(QLatin1Char('\n')) + 1 : 0;
    // Following, a flood draws only its newest lines. Scrolled up, the reader's lines stay while the new ones
    // go in below, in order, unless so many came that the lines in view are gone anyway.
    const qsizetype tailBeyond = m_text->isFollowing() ? affordable : TerminalTextView::maxLines;
    // Drawing anew also lets the document forget the link formats of lines long gone, which a task that
    // prints addresses for days would otherwise pile up.
    const bool tail = !fresh || lines > tailBeyond || m_text->linkFormatCount() > TerminalTextView::maxLines;
    if (tail) {
        // More than a frame can draw, the buffer dropped lines this view never read, or too many links.
        // Only what fits in the view is drawn now: under a flood this is redrawn every frame, and the older
        // lines follow once the flood pauses.
        const qsizetype shown = std::min(affordable, visibleLines());
        if (fresh && lines > tailBeyond) {
            // The style where the new text's last lines begin follows from the style where it begins.
            lines = shown;
            m_text->changeKeepingPlace([&] { writeTail(*fresh, m_readPosition, lines, m_stream); }, true);
        } else {
            const QString content = current->content();
            lines = std::min(shown, content.count(QLatin1Char('\n')) + 1);
            m_text->changeKeepingPlace([&] { writeTail(content, current->startPosition(), lines, {}); },
                                       true);
        }
        m_readPosition = current->endPosition();
        rebuilt = true;
    } else if (lines > affordable) {
        appendSlice(*fresh, affordable);
        lines = affordable;
    } else {
        m_text->changeKeepingPlace(
            [&] {
                removeProvisional();
                writeAtEnd(*fresh);
            },
            rebuilt);
        m_readPosition = current->endPosition();
    }
    measure(clock.nsecsElapsed(), lines);
    if (anotherBuffer && !m_text->isFollowing()) {
        // Another task's output, or a restart: shown from its end even with the scroll lock on.
        m_text->jumpToEnd();
    }
    updateJumpButton();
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

void TerminalOutput::appendSlice(const QString& fresh, qsizetype affordable) {
    const qsizetype take = endOfFirstLines(fresh, affordable);
    m_text->changeKeepingPlace(
        [&] {
            removeProvisional();
            writeAtEnd(QStringView(fresh).first(take));
        },
        false);
    m_readPosition += take;
    m_nextSlice.start(0);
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

void TerminalOutput::writeTail(QStringView text, qint64 textStart, qsizetype lines, AnsiStream stream) {
    const qsizetype from = startOfLastLines(text, lines);
    reset();
    // The style where the drawn part begins is what the lines before it leave.
    m_stream = std::move(stream);
    m_stream.skip(text.first(from));
    m_documentStart = textStart + from;
    writeAtEnd(text.mid(from));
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

    // What was on screen stays on screen.
    m_text->changeKeepingPlace(
        [&] {
            QTextCursor cursor(document);
            cursor.beginEditBlock();
            piece.stream.append(older, sinkAt(cursor));
            cursor.endEditBlock();
        },
        true);
    m_documentStart = piece.position;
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
    // Half a frame's budget: a line put in above the others costs more than one appended at the end, which
    // is what the estimate mostly measures, and nobody waits on the older lines while the newest are shown.
    const qsizetype step = affordableLines(frameBudgetNs / 2);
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
    m_text->changeKeepingPlace(
        [this] {
            QTextCursor cursor(m_text->document());
            cursor.movePosition(QTextCursor::End);
            m_provisional = cursor;
            m_provisional.setKeepPositionOnInsert(true);
            cursor.beginEditBlock();
            m_stream.pendingSpans(sinkAt(cursor));
            cursor.endEditBlock();
        },
        false);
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

qsizetype TerminalOutput::visibleLines() const {
    // Every line takes at least one row; one more for a row cut at the top.
    const int rows = m_text->viewport()->height() / std::max(1, m_text->fontMetrics().lineSpacing());
    return std::max(rows, 1) + 1;
}

qsizetype TerminalOutput::affordableLines(qint64 budgetNs) const {
    const auto lines = static_cast<qsizetype>(static_cast<double>(budgetNs) / m_nanosPerLine);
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
