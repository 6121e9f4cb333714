#pragma once

#include "utils/ansi_parser.h"

#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class CircularBuffer;
class OutputFeed;
class QLabel;
class QPushButton;
class QToolButton;
class QStackedLayout;
class TerminalTextView;

// The panel that shows a task's output: white monospace text on black with the output's colours, clickable
// web addresses, selection with copy and select-all, and the view brought to the end by every change, even
// when the reader had scrolled up. Reading back while output flows is a choice: with the "Scroll lock" toggle
// in the corner (or the Scroll Lock key) on, the lines in view stay still and a "jump to end" button counts
// the lines that arrived since the reader was last at the end.
//
// It reads its feed's buffer and appends only what is new since it last read, a frame's worth of lines at a
// time. When more arrives at once than can be drawn within a frame (a flood) while following, it draws only
// the newest lines that fit in view and fills in the older ones once the flood pauses, so the window never
// stalls however fast a task prints, and a flood costs the window little more than a screenful a frame.
class TerminalOutput : public QWidget {
    Q_OBJECT
public:
    explicit TerminalOutput(QWidget* parent = nullptr);
    // Shows the output of `feed` and follows it. Another buffer renders its output whole; the same buffer,
    // grown, gets only what is new; a cleared one starts afresh.
    void setFeed(OutputFeed* feed);
    // Shown centred on the black panel instead of everything else while the output is empty; nullopt shows
    // the text view ("Output will appear here..." when empty).
    void setPlaceholder(const std::optional<QString>& placeholder);
    // The "Scroll lock" toggle: on, the view stays where it is while output arrives.
    void setScrollLocked(bool locked);
    [[nodiscard]] bool isScrollLocked() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    // Appends the first frame's worth of `fresh` (buffer text from the read position on); the rest waits
    // for the next turn of the event loop.
    void appendSlice(const QString& fresh, qsizetype affordable);
    void followingChanged(bool following);
    void updateJumpButton();
    void placeJumpButton();
    void placeLockButton();
    void jump();
    void viewMoved();
    void backfill();
    void planBackfill(const CircularBuffer& buffer);
    void reset();
    void updatePage(bool outputEmpty);
    // Appends `text` (buffer text from the read position on) at the end of the document.
    void writeAtEnd(QStringView text);
    // Clears the document and draws only the last lines of `text`, which begins at buffer position
    // `textStart` with the parser as `stream` stands there.
    void writeTail(QStringView text, qint64 textStart, qsizetype lines, AnsiStream stream);
    // A sink that inserts spans at `cursor` in the view's formats.
    [[nodiscard]] AnsiParser::Sink sinkAt(QTextCursor& cursor);
    void showPending();
    void removeProvisional();
    // How many lines can be drawn within `budgetNs`, as far as drawing them has cost so far.
    [[nodiscard]] qsizetype affordableLines(qint64 budgetNs) const;
    // How many lines the view shows at once.
    [[nodiscard]] qsizetype visibleLines() const;
    void measure(qint64 nanoseconds, qsizetype lines);
    [[nodiscard]] std::shared_ptr<CircularBuffer> buffer() const;

    TerminalTextView* m_text;
    QPushButton* m_jump;
    QToolButton* m_lock;
    QLabel* m_placeholderLabel;
    QStackedLayout* m_pages;
    std::optional<QString> m_placeholder;

    QPointer<OutputFeed> m_feed;
    QMetaObject::Connection m_connection;

    // What has been read from which buffer: buffer positions (see CircularBuffer).
    std::weak_ptr<CircularBuffer> m_buffer;
    quint64 m_generation = 0;
    qint64 m_readPosition = 0;
    qint64 m_documentStart = 0; // where the document's first line starts, while older lines are still missing
    AnsiStream m_stream;
    bool m_afterCarriageReturn = false; // the last text written ended with "\r"
    // The held-back end shown for now after a pause (a prompt or an address with no line feed after it);
    // replaced when more output arrives.
    QTextCursor m_provisional;
    // Older lines still to draw above the first one shown, in frame-sized pieces: where each piece starts
    // and the parser as it stands there. The last piece is drawn first.
    struct Piece {
        qint64 position;
        AnsiStream stream;
    };
    std::vector<Piece> m_olderPieces;
    // The buffer's line breaks when the reader was last at the end with the scroll lock on: the lines since
    // are new to them.
    qint64 m_lineBreaksWhenLeft = 0;
    QTimer m_settle;
    QTimer m_backfill;
    QTimer m_nextSlice;
    double m_nanosPerLine = 10000; // measured cost of drawing a line
};
