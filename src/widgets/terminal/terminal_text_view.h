#pragma once

#include <QHash>
#include <QPlainTextEdit>
#include <QTextCharFormat>

struct AnsiStyle;
class QPropertyAnimation;

// The text area of the terminal: read-only, selectable, white monospace on black, at most 10000 lines.
// Links are anchors: a click (not a drag that selects) opens the address in the browser, and the pointer
// turns into a hand over them.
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
    // Once the next frame is laid out, scrolls to the end of the text over 100 ms, easing out. With `jump`
    // (the text was drawn anew, the old position means nothing) it is at the end at once.
    void followEnd(bool jump);
    // Whether a scroll to the end is on its way.
    [[nodiscard]] bool isFollowingEnd() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void animateToEnd();

    QHash<quint64, QTextCharFormat> m_formats;
    QPropertyAnimation* m_scroll;
    bool m_endScheduled = false;
    int m_linkFormats = 0;
    QString m_pressedAnchor;
};
