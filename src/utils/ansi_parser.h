#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

class QRegularExpression;

// The look of a run of terminal text as the SGR codes left it.
struct AnsiStyle {
    QColor foreground = QColor(0xFF, 0xFF, 0xFF); // always set
    std::optional<QColor> background;             // none: transparent
    bool bold = false;
    bool italic = false;
    bool underline = false;

    [[nodiscard]] bool operator==(const AnsiStyle& other) const = default;
};

// A run of text with one style. A link span's text is a web address; the view that shows it opens it.
struct StyledSpan {
    QString text;
    AnsiStyle style;
    bool isLink = false;

    [[nodiscard]] bool operator==(const StyledSpan& other) const = default;
    // The pointing hand over a link; nullopt lets the surrounding text choose.
    [[nodiscard]] std::optional<Qt::CursorShape> cursor() const;
};

// Turns the raw text a task wrote into styled spans: SGR sequences (ESC "[" digits and semicolons "m") are
// removed and set the style of the text after them, web addresses become links. Any other escape sequence
// stays in the text as it is.
class AnsiParser {
public:
    // Receives one span at a time; `text` is valid only during the call.
    using Sink = std::function<void(QStringView text, const AnsiStyle& style, bool isLink)>;

    static const QColor defaultForeground; // #FFFFFF, also after a reset and code 39
    static const QColor linkColour;        // #3B8EEA

    // The whole text, starting from the initial style (white, no background, no attributes).
    [[nodiscard]] static QList<StyledSpan> parse(const QString& text);
    // Colour `index` (0 black ... 7 white) of the normal or the bright palette.
    [[nodiscard]] static QColor paletteColour(int index, bool bright);
    // The SGR parameter string of one sequence ("1;31"), applied left to right to `style`.
    static void applyParameters(QStringView parameters, AnsiStyle& style);
    // One escape-free segment as plain spans and links, in order.
    static void parseTextWithUrls(QStringView segment, const AnsiStyle& style, const Sink& sink);
    // The address pattern, compiled once and shared.
    [[nodiscard]] static const QRegularExpression& urlRegex();
};

// The parser for text that arrives in pieces: the style carries from one piece to the next, and an escape
// sequence or a web address cut between two pieces is held back until the next piece completes it, so it is
// never shown as raw text or as half a link. Feeding the pieces of a text gives the spans of parsing it
// whole (span boundaries aside).
class AnsiStream {
public:
    // Spans of `text` that no later piece can change; the rest waits for the next piece.
    void append(QStringView text, const AnsiParser::Sink& sink);
    [[nodiscard]] QList<StyledSpan> append(QStringView text);
    // The text held back: a web address (or the start of one) that may go on, an unfinished escape sequence.
    [[nodiscard]] const QString& pending() const { return m_pending; }
    // Reads `text` for the style it leaves and shows none of it (text scrolled away unseen). An unfinished
    // escape sequence at its end is held for the next piece.
    void skip(QStringView text);
    // The held-back text as it would show if nothing followed; an unfinished escape sequence shows nothing.
    void pendingSpans(const AnsiParser::Sink& sink) const;
    // Back to the initial style with nothing held.
    void reset();

private:
    AnsiStyle m_style;
    QString m_pending;
};
