#pragma once

#include <QHash>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <functional>

struct AnsiStyle;
class QVariantAnimation;

// The text area of the terminal: read-only, selectable, white monospace on black, at most 10000 lines.
// Links are anchors: a click (not a drag that selects) opens the address in the browser, and the pointer
// turns into a hand over them.
//
// Every change brings the view to the end, wherever the reader had scrolled, unless the scroll lock is on:
// then the lines in view stay where they are however much is added below or dropped above. The keys scroll
// the view in both states (Page Up/Down, the arrows, Ctrl+Home/End) without moving a caret.
class TerminalTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int maxLines = 10000;

    explicit TerminalTextView(QWidget* parent = nullptr);

    // The character format of a span: its colours and attributes, and for a link an anchor to its address.
    [[nodiscard]] QTextCharFormat formatFor(const AnsiStyle& style, bool isLink, QStringView text);
    // Empties the document, and with it the formats it collected.
    void clearText();
    // Link formats handed out since the document was last emptied. The document keeps every format it was
    // given until it is emptied, and each address is a format of its own.
    [[nodiscard]] int linkFormatCount() const { return m_linkFormats; }

    // Whether the view follows the end: whether the scroll lock is off.
    [[nodiscard]] bool isFollowing() const { return m_following; }
    // Keeps the view where it is while the text changes (on), or follows the end again (off).
    void setScrollLocked(bool locked);
    // Whether the view shows the end of the text.
    [[nodiscard]] bool isAtEnd() const;
    // Makes `change` to the document and keeps the reader's place: while following, the view then goes to
    // the new end (at once with `jump`, the old position meaning nothing; else over 100 ms, easing out, once
    // the next frame is laid out); otherwise the line at the top of the view stays there.
    void changeKeepingPlace(const std::function<void()>& change, bool jump);
    // Goes to the end over 100 ms; with the scroll lock on, the view stays there as the text grows below.
    void jumpToEnd();
    // Whether a scroll to the end is on its way.
    [[nodiscard]] bool isScrollingToEnd() const;

Q_SIGNALS:
    // The scroll lock was turned on or off.
    void followingChanged(bool following);
    // The reader moved the view (wheel, scroll bar, keys), or a jump reached the end.
    void viewMoved();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followEnd(bool jump);
    void animateToEnd();
    void setFollowing(bool following);
    // Moves the scroll bar as the view itself, not the reader, wants it.
    void scrollTo(int value);
    void readerScrolled(int value);
    void rangeChanged(int maximum);

    QHash<quint64, QTextCharFormat> m_formats;
    QVariantAnimation* m_scroll;
    bool m_endScheduled = false;
    bool m_following = true;
    // The reader scrolled away from the end since the last change: a late layout must not pull them back.
    bool m_readerAway = false;
    int m_ownScrolls = 0; // nesting of changes the view makes itself
    int m_linkFormats = 0;
    QString m_pressedAnchor;
};
