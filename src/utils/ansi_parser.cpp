/*
 * Turns terminal text into styled spans. nextEscape finds SGR sequences, and parseInto alternates
 * between them: escape-free stretches go to parseTextWithUrls, which cuts out web addresses, and
 * each sequence's parameter string goes to applyParameters, which changes one AnsiStyle in place
 * so it carries onward. AnsiParser::parse runs this once over a whole text and emits everything.
 * AnsiStream runs it with the open end held back, keeps in m_pending what openEndOf and nextEscape
 * say a later piece might still change, and puts it in front of that piece. Sinks see views valid
 * only during the call; collectInto copies them into StyledSpans.
 */
#include "utils/ansi_parser.h"

#include <QRegularExpression>
#include <array>

const QColor AnsiParser::defaultForeground = QColor(0xFF, 0xFF, 0xFF);
const QColor AnsiParser::linkColour = QColor(0x3B, 0x8E, 0xEA);

namespace {

constexpr QChar escapeChar(0x1B);

constexpr std::array<QRgb, 8> normalColours{0x000000, 0xCD3131, 0x0DBC79, 0xE5E510,
                                            0x2472C8, 0xBC3FBC, 0x11A8CD, 0xE5E5E5};
constexpr std::array<QRgb, 8> brightColours{0x666666, 0xF14C4C, 0x23D18B, 0xF5F543,
                                            0x3B8EEA, 0xD670D6, 0x29B8DB, 0xFFFFFF};

// One SGR sequence found in the text: ESC at `start`, its parameters, `end` just past the final "m". An
// unfinished one reaches the end of the text and could still become a sequence.
struct EscapeMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    bool complete = false;
};

bool isParameterChar(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(';');
}

// The escape pattern, by hand: a plain scan for ESC is much cheaper than a regular expression on every line.
std::optional<EscapeMatch> nextEscape(QStringView text, qsizetype from) {
    while (true) {
        const qsizetype start = text.indexOf(escapeChar, from);
        if (start < 0) {
            return std::nullopt;
        }
        // An ESC as the last character may yet be followed by "[" in the next piece.
        if (start + 1 == text.size()) {
            return EscapeMatch{start, text.size(), false};
        }
        if (text[start + 1] != QLatin1Char('[')) {
            from = start + 1;
            continue;
        }
        qsizetype end = start + 2;
        while (end < text.size() && isParameterChar(text[end])) {
            ++end;
        }
        // Digits and semicolons ran to the end: "ESC[1;3" may still get its "m".
        if (end == text.size()) {
            return EscapeMatch{start, text.size(), false};
        }
        if (text[end] == QLatin1Char('m')) {
            return EscapeMatch{start, end + 1, true};
        }
        // Any other final character, as in "ESC[2J", is not SGR: the sequence stays in the text
        // and the scan resumes just after this ESC.
        from = start + 1;
    }
}

// The longest end of `tail` that begins a web address ("h", "htt", "https:/"...), as a length.
qsizetype schemePrefixLength(QStringView tail) {
    static const QString schemes[] = {QStringLiteral("https://"), QStringLiteral("http://")};
    // Tried from the longest, so a tail ending "https:/" gives 7; a tail "see htt" gives 3, and a
    // tail ending in a lone "h" holds that one character.
    for (qsizetype length = std::min<qsizetype>(tail.size(), 8); length > 0; --length) {
        const QStringView end = tail.last(length);
        for (const QString& scheme : schemes) {
            if (length <= scheme.size() &&
                QStringView(scheme).first(length).compare(end, Qt::CaseInsensitive) == 0) {
                return length;
            }
        }
    }
    return 0;
}

// Where the part of an open-ended segment (the last one, which the next piece of text may continue) that
// could still change begins: a web address touching its end may go on, and so may the start of one.
qsizetype openEndOf(QStringView segment) {
    qsizetype lastEnd = 0;
    if (segment.contains(QLatin1String("://"))) {
        QRegularExpressionMatchIterator it = AnsiParser::urlRegex().globalMatch(segment);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const qsizetype rest = segment.size() - match.capturedEnd();
            // A host followed by a lone ":" may still get its port.
            if (rest == 0 || (rest == 1 && segment.back() == QLatin1Char(':'))) {
                return match.capturedStart();
            }
            lastEnd = match.capturedEnd();
        }
    }
    return segment.size() - schemePrefixLength(segment.mid(lastEnd));
}

// The whole-text algorithm over `text` from `style`. With `holdOpenEnd`, the end that a following piece may
// still change is not emitted; returns where it begins (text.size() when everything was emitted).
qsizetype parseInto(QStringView text, AnsiStyle& style, bool holdOpenEnd, const AnsiParser::Sink& sink) {
    qsizetype position = 0;
    while (true) {
        const std::optional<EscapeMatch> escape = nextEscape(text, position);
        if (!escape || !escape->complete) {
            // No complete sequence remains; without holding, an unfinished one is emitted as plain
            // text, as parse does.
            qsizetype end = text.size();
            if (holdOpenEnd) {
                // Everything from an unfinished sequence on is held, and openEndOf may hold more
                // of the text before it.
                const qsizetype segmentEnd = escape ? escape->start : text.size();
                end = position + openEndOf(text.mid(position, segmentEnd - position));
            }
            if (end > position) {
                AnsiParser::parseTextWithUrls(text.mid(position, end - position), style, sink);
            }
            return end;
        }
        if (escape->start > position) {
            AnsiParser::parseTextWithUrls(text.mid(position, escape->start - position), style, sink);
        }
        // The parameters lie between "ESC[" and "m": for "aESC[1;31mb", start 1 and end 8 give
        // mid(3, 4), which is "1;31".
        AnsiParser::applyParameters(text.mid(escape->start + 2, escape->end - escape->start - 3), style);
        position = escape->end;
    }
}

AnsiParser::Sink collectInto(QList<StyledSpan>& spans) {
    // Copies each view at once, since the sink's text is valid only during the call; the list must
    // outlive the returned sink.
    return [&spans](QStringView text, const AnsiStyle& style, bool isLink) {
        spans.append(StyledSpan{text.toString(), style, isLink});
    };
}

} // namespace

std::optional<Qt::CursorShape> StyledSpan::cursor() const {
    return isLink ? std::optional(Qt::PointingHandCursor) : std::nullopt;
}

QColor AnsiParser::paletteColour(int index, bool bright) {
    // std::array::at throws for an index outside 0..7; the callers here pass a code minus the
    // start of its range.
    return QColor::fromRgb((bright ? brightColours : normalColours).at(static_cast<size_t>(index)));
}

void AnsiParser::applyParameters(QStringView parameters, AnsiStyle& style) {
    // An empty, non-numeric or too large parameter counts as 0, so "ESC[m" resets and "1;;31" ends
    // red without bold. Codes not listed are ignored.
    for (const QStringView parameter : parameters.split(QLatin1Char(';'))) {
        bool ok = false;
        qlonglong code = parameter.toLongLong(&ok);
        if (!ok) {
            code = 0;
        }
        if (code == 0) {
            style = AnsiStyle{};
        } else if (code == 1) {
            style.bold = true;
        } else if (code == 3) {
            style.italic = true;
        } else if (code == 4) {
            style.underline = true;
        } else if (code == 22) {
            style.bold = false;
        } else if (code == 23) {
            style.italic = false;
        } else if (code == 24) {
            style.underline = false;
        } else if (code >= 30 && code <= 37) {
            style.foreground = paletteColour(static_cast<int>(code - 30), false);
        } else if (code == 39) {
            style.foreground = defaultForeground;
        } else if (code >= 40 && code <= 47) {
            style.background = paletteColour(static_cast<int>(code - 40), false);
        } else if (code == 49) {
            style.background.reset();
        } else if (code >= 90 && code <= 97) {
            style.foreground = paletteColour(static_cast<int>(code - 90), true);
        } else if (code >= 100 && code <= 107) {
            style.background = paletteColour(static_cast<int>(code - 100), true);
        }
    }
}

const QRegularExpression& AnsiParser::urlRegex() {
    static const QRegularExpression regex(
        QStringLiteral(R"(https?://[a-zA-Z0-9][-a-zA-Z0-9.]*(?::[0-9]+)?(?:/[^\s<>"{}|\\^`\[\]]*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return regex;
}

void AnsiParser::parseTextWithUrls(QStringView segment, const AnsiStyle& style, const Sink& sink) {
    // Every address contains "://": most lines have none and skip the pattern.
    if (!segment.contains(QLatin1String("://"))) {
        sink(segment, style, false);
        return;
    }
    // A link keeps the surrounding bold, italic and background but takes the link colour and an
    // underline.
    AnsiStyle linkStyle = style;
    linkStyle.foreground = linkColour;
    linkStyle.underline = true;
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = urlRegex().globalMatch(segment);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > position) {
            sink(segment.mid(position, match.capturedStart() - position), style, false);
        }
        sink(match.capturedView(), linkStyle, true);
        position = match.capturedEnd();
    }
    if (position < segment.size()) {
        sink(segment.mid(position), style, false);
    }
}

QList<StyledSpan> AnsiParser::parse(const QString& text) {
    QList<StyledSpan> spans;
    AnsiStyle style;
    parseInto(text, style, false, collectInto(spans));
    return spans;
}

void AnsiStream::append(QStringView text, const AnsiParser::Sink& sink) {
    // Empty text leaves the held text as it is; only a following piece can release it.
    if (text.isEmpty()) {
        return;
    }
    // `text` then views `joined`, so the held remainder is copied into m_pending before `joined`
    // goes out of scope.
    QString joined;
    if (!m_pending.isEmpty()) {
        joined.reserve(m_pending.size() + text.size());
        joined.append(m_pending).append(text);
        text = joined;
    }
    const qsizetype held = parseInto(text, m_style, true, sink);
    m_pending = text.mid(held).toString();
}

QList<StyledSpan> AnsiStream::append(QStringView text) {
    QList<StyledSpan> spans;
    append(text, collectInto(spans));
    return spans;
}

void AnsiStream::skip(QStringView text) {
    QString joined;
    if (!m_pending.isEmpty()) {
        joined.reserve(m_pending.size() + text.size());
        joined.append(m_pending).append(text);
        text = joined;
    }
    qsizetype position = 0;
    std::optional<EscapeMatch> escape;
    // Only complete SGR sequences change the style; the text between them is dropped without being
    // searched for addresses.
    while ((escape = nextEscape(text, position)) && escape->complete) {
        AnsiParser::applyParameters(text.mid(escape->start + 2, escape->end - escape->start - 3), m_style);
        position = escape->end;
    }
    // A held address is dropped with the rest; only an unfinished sequence is kept for the next
    // piece.
    m_pending = escape ? text.mid(escape->start).toString() : QString();
}

void AnsiStream::pendingSpans(const AnsiParser::Sink& sink) const {
    QStringView visible = m_pending;
    // The held sequence and everything from it on show nothing; the part before it shows in the
    // current style.
    if (const std::optional<EscapeMatch> escape = nextEscape(visible, 0)) {
        visible = visible.first(escape->start);
    }
    if (!visible.isEmpty()) {
        AnsiParser::parseTextWithUrls(visible, m_style, sink);
    }
}

void AnsiStream::reset() {
    m_style = AnsiStyle{};
    m_pending.clear();
}
