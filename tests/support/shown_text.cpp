/*
 * Turns both a rendered QTextDocument and AnsiParser's output into lists of characters with their
 * style and link, so a test can compare what a document shows with what the parser meant and
 * report the first mismatch. Both sides use the same line-break value, with a default style and no
 * link, so breaks compare equal whatever text is around them.
 */
#include "support/shown_text.h"

#include <QFont>
#include <QTextBlock>
#include <QTextDocument>

namespace {

// One character in readable form for a failure message; ESC is written as "\e" so it cannot
// disturb the terminal that shows the message.
QString describe(const ShownCharacter& c) {
    const AnsiStyle& s = c.style;
    return QStringLiteral("'%1' fg=%2 bg=%3%4%5%6%7")
        .arg(c.character == QChar(0x1B) ? QStringLiteral("\\e") : QString(c.character), s.foreground.name(),
             s.background ? s.background->name() : QStringLiteral("none"),
             s.bold ? QStringLiteral(" bold") : QString(), s.italic ? QStringLiteral(" italic") : QString(),
             s.underline ? QStringLiteral(" underline") : QString(),
             c.link.isEmpty() ? QString() : QStringLiteral(" link=") + c.link);
}

ShownCharacter lineBreak() {
    return ShownCharacter{QLatin1Char('\n'), AnsiStyle{}, {}};
}

} // namespace

QList<ShownCharacter> shownCharacters(const QTextDocument& document) {
    QList<ShownCharacter> characters;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Breaks go between blocks only, so a document of three blocks yields two.
        if (block != document.begin()) {
            characters.append(lineBreak());
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            AnsiStyle style;
            style.foreground = format.foreground().color();
            // The background is set only when the format has an explicit brush, so an unset
            // background compares equal to a span without one.
            if (format.hasProperty(QTextFormat::BackgroundBrush)) {
                style.background = format.background().color();
            }
            // Any weight from Bold up counts as bold.
            style.bold = format.fontWeight() >= QFont::Bold;
            style.italic = format.fontItalic();
            style.underline = format.fontUnderline();
            // Every character of an anchor fragment carries its href.
            const QString link = format.isAnchor() ? format.anchorHref() : QString();
            for (const QChar c : fragment.text()) {
                characters.append(ShownCharacter{c, style, link});
            }
        }
    }
    return characters;
}

QList<ShownCharacter> parsedCharacters(const QString& text) {
    QList<ShownCharacter> characters;
    for (const StyledSpan& span : AnsiParser::parse(text)) {
        for (const QChar c : span.text) {
            characters.append(c == QLatin1Char('\n')
                                  ? lineBreak()
                                  : ShownCharacter{c, span.style, span.isLink ? span.text : QString()});
        }
    }
    return characters;
}

std::string firstDifference(const QList<ShownCharacter>& shown, const QList<ShownCharacter>& expected) {
    const qsizetype common = std::min(shown.size(), expected.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (!(shown[i] == expected[i])) {
            QString before;
            // Up to 30 shown characters before the mismatch give context; a mismatch at index 5
            // shows indexes 0 to 4.
            for (qsizetype j = std::max<qsizetype>(0, i - 30); j < i; ++j) {
                before += shown[j].character;
            }
            return QStringLiteral("at %1 (after \"%2\"): shown %3, expected %4")
                .arg(i)
                .arg(before, describe(shown[i]), describe(expected[i]))
                .toStdString();
        }
    }
    // Reached with unequal sizes only when the shorter list matches the start of the longer one.
    if (shown.size() != expected.size()) {
        return QStringLiteral("shown %1 characters, expected %2")
            .arg(shown.size())
            .arg(expected.size())
            .toStdString();
    }
    return {};
}
