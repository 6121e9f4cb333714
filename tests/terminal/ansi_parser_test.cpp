/*
 * Tests AnsiParser, which turns text with colour escapes into styled spans and marks web addresses
 * as links, and AnsiStream, which does the same for text arriving in pieces and holds back an
 * unfinished escape or address until it is whole. The helpers build expected spans (white
 * foreground and no background by default), render spans readably for failure messages, merge
 * adjacent plain spans of equal style, and feed pieces through a stream before flushing what it
 * still holds. The streaming tests check, for every cut point, that the merged stream output
 * matches the merged parse of the whole text.
 */
#include "utils/ansi_parser.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// The colours the expected spans use: the default foreground, the red that code 31 gives in the
// cases below, and the colour every link takes.
const QColor white(0xFF, 0xFF, 0xFF);
const QColor red(0xCD, 0x31, 0x31);
const QColor linkBlue(0x3B, 0x8E, 0xEA);

// attributes: any of "b" (bold), "i" (italic), "u" (underline).
StyledSpan plain(const QString& text, const QColor& foreground = white,
                 std::optional<QColor> background = std::nullopt, const QString& attributes = {}) {
    // Each letter in attributes turns on one flag, so "biu" gives bold, italic and underline;
    // isLink is always false here.
    return StyledSpan{text,
                      AnsiStyle{foreground, background, attributes.contains(QLatin1Char('b')),
                                attributes.contains(QLatin1Char('i')), attributes.contains(QLatin1Char('u'))},
                      false};
}

StyledSpan link(const QString& text, std::optional<QColor> background = std::nullopt,
                const QString& attributes = {}) {
    // A link is expected in link blue and underlined, on top of whatever background and attributes
    // are given; for example, link("x", red, "bi") expects bold, italic and underline on red.
    StyledSpan span = plain(text, linkBlue, background, attributes + QStringLiteral("u"));
    span.isLink = true;
    return span;
}

// Renders spans for failure output as [text fg=#rrggbb bg=… flags], showing the escape character
// as \e so unparsed sequences stay readable.
std::string describe(const QList<StyledSpan>& spans) {
    QStringList parts;
    for (const StyledSpan& span : spans) {
        const AnsiStyle& s = span.style;
        parts.append(QStringLiteral("[%1 fg=%2 bg=%3%4%5%6%7]")
                         .arg(QString(span.text).replace(QChar(0x1B), QStringLiteral("\\e")),
                              s.foreground.name(),
                              s.background ? s.background->name() : QStringLiteral("none"),
                              s.bold ? QStringLiteral(" bold") : QString(),
                              s.italic ? QStringLiteral(" italic") : QString(),
                              s.underline ? QStringLiteral(" underline") : QString(),
                              span.isLink ? QStringLiteral(" link") : QString()));
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

// Adjacent plain spans of one style read as one: where a text was cut into pieces does not matter for what
// is shown. Links are never joined, so a link cut in two shows as two.
QList<StyledSpan> merged(const QList<StyledSpan>& spans) {
    QList<StyledSpan> result;
    for (const StyledSpan& span : spans) {
        // A span joins the one before it only when neither is a link and their styles are equal:
        // plain "a" and "b" in red become "ab", but the two halves of a cut link stay two spans.
        if (!result.isEmpty() && !span.isLink && !result.last().isLink && result.last().style == span.style) {
            result.last().text += span.text;
        } else {
            result.append(span);
        }
    }
    return result;
}

// Feeds the pieces through one stream in order, then collects through pendingSpans whatever the
// stream still holds, so text kept back waiting for more input shows as if the input had ended
// there.
QList<StyledSpan> streamed(const QStringList& pieces) {
    AnsiStream stream;
    QList<StyledSpan> spans;
    for (const QString& piece : pieces) {
        spans += stream.append(piece);
    }
    stream.pendingSpans([&](QStringView text, const AnsiStyle& style, bool isLink) {
        spans.append(StyledSpan{text.toString(), style, isLink});
    });
    return spans;
}

} // namespace

TEST(AnsiParser, ParsesColoursAttributesAndLinks) {
    struct Case {
        const char* name;
        QString text;
        QList<StyledSpan> spans;
    };
    const QColor green(0x0D, 0xBC, 0x79);
    // Expected lists are the parser's own cuts, not merged: text keeps one span until the style
    // changes, so a newline before a reset stays in the green span. Missing or empty parameters
    // act as 0, as does a parameter too large for 64 bits, which clears both red and bold. In the
    // case after 38, the 38 is not read as an extended-colour introducer, so each following number
    // applies as a code of its own, and a trailing 0 resets everything.
    const QList<Case> cases{
        {"empty", "", {}},
        {"plain", "hello world", {plain("hello world")}},
        {"empty parameters reset",
         "\x1b[31ma\x1b[mb\x1b[31mc\x1b[;md",
         {plain("a", red), plain("b"), plain("c", red), plain("d")}},
        {"bold red", "\x1b[1;31mx", {plain("x", red, std::nullopt, "b")}},
        {"codes apply left to right",
         "\x1b[31;0mx\x1b[0;1my",
         {plain("x"), plain("y", white, std::nullopt, "b")}},
        {"attributes on and off",
         "\x1b[1;3;4ma\x1b[22mb\x1b[23mc\x1b[24md",
         {plain("a", white, std::nullopt, "biu"), plain("b", white, std::nullopt, "iu"),
          plain("c", white, std::nullopt, "u"), plain("d")}},
        {"colour runs across lines until reset",
         "\x1b[32mone\ntwo\x1b[0m\nthree",
         {plain("one\ntwo", green), plain("\nthree")}},
        {"default and bright white are #FFFFFF, normal white is not",
         "\x1b[97ma\x1b[39mb\x1b[37mc",
         {plain("a"), plain("b"), plain("c", QColor(0xE5, 0xE5, 0xE5))}},
        {"backgrounds",
         "\x1b[40ma\x1b[49mb\x1b[103mc",
         {plain("a", white, QColor(0, 0, 0)), plain("b"), plain("c", white, QColor(0xF5, 0xF5, 0x43))}},
        {"bright foreground", "\x1b[91mx", {plain("x", QColor(0xF1, 0x4C, 0x4C))}},
        {"dim and 256 colours change nothing", "\x1b[2ma\x1b[38;5;196mb", {plain("a"), plain("b")}},
        {"numbers after 38 are codes of their own",
         "\x1b[38;2;10;100mx\x1b[38;2;10;100;0my",
         {plain("x", white, QColor(0x66, 0x66, 0x66)), plain("y")}},
        {"a parameter beyond 64 bits counts as 0", "\x1b[31m\x1b[1;99999999999999999999mx", {plain("x")}},
        {"other escape sequences stay as text",
         "\x1b[2Ja\x1b[1Mb\x1b]0;t\x07\x1b[?25lc\x1b[31Md",
         {plain("\x1b[2Ja\x1b[1Mb\x1b]0;t\x07\x1b[?25lc\x1b[31Md")}},
        {"an escape cut short at the end stays as text", "a\x1b[3", {plain("a\x1b[3")}},
        {"a link keeps background, bold and italic",
         "\x1b[1;3;41mgo http://a.com now",
         {plain("go ", white, red, "bi"), link("http://a.com", red, "bi"), plain(" now", white, red, "bi")}},
        {"an escape ends a link",
         "http://a.com/pa\x1b[0mth http://b.io\x1b[32mhttp://c.io/x",
         {link("http://a.com/pa"), plain("th "), link("http://b.io"), link("http://c.io/x")}},
        {"scheme in capitals", "HTTPS://EXAMPLE.COM/A", {link("HTTPS://EXAMPLE.COM/A")}},
        {"full stop after the host is part of it",
         "at http://a.b.c. ok",
         {plain("at "), link("http://a.b.c."), plain(" ok")}},
        {"punctuation after a path is part of it",
         "(http://a.com/x), y",
         {plain("("), link("http://a.com/x),"), plain(" y")}},
        {"white space and < end a link",
         "http://a.com/x y <http://b.com/z>w",
         {link("http://a.com/x"), plain(" y <"), link("http://b.com/z"), plain(">w")}},
        {"a comma right after the host ends it",
         "http://a.com, next",
         {link("http://a.com"), plain(", next")}},
        {"port", "http://localhost:5173/", {link("http://localhost:5173/")}},
        {"not links",
         "http:// x http://-a.com http://.a ftp://a.com",
         {plain("http:// x http://-a.com http://.a ftp://a.com")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared without merging, so these cases also fix where the parser itself splits spans.
        const QList<StyledSpan> spans = AnsiParser::parse(c.text);
        EXPECT_EQ(spans, c.spans) << describe(spans);
    }
}

TEST(AnsiParser, LinksShowTheHandAndOnlyWebAddressesOpen) {
    // Only the link span asks for the pointing-hand cursor; the plain text before it asks for
    // none.
    const QList<StyledSpan> spans = AnsiParser::parse("see https://example.com/x");
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].cursor(), std::nullopt);
    EXPECT_EQ(spans[1].cursor(), Qt::PointingHandCursor);
}

TEST(AnsiStream, TextCutAnywhereShowsAsParsedWhole) {
    // These texts mix styles, an unrecognised sequence, links with ports, queries and fragments, a
    // colon right after a host, and a trailing "ht", so many cut points fall inside an escape or
    // an address.
    const QStringList texts{
        "\x1b[1;32mready\x1b[0m in 300 ms\n  Local: http://localhost:5173/\n  \x1b[2mpress h\x1b[22m to show "
        "help",
        "a\x1b[41mb\x1b[2Jc HTTPS://x.io:80/p?q=1#f, d\x1b[mhttp://e.org\x1b[31m.\nend",
        "x http://a.com:\nhttp://b.com:8 y ht",
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QList<StyledSpan> whole = merged(AnsiParser::parse(text));
        // Every cut from 0 to the full length, including an empty piece at either end, must give
        // the same merged spans as the whole text.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(QStringLiteral("%1 | %2").arg(text.left(cut), text.mid(cut)).toStdString());
            // Both sides are merged because a stream may emit one run of plain text as several
            // spans.
            EXPECT_EQ(merged(streamed({text.left(cut), text.mid(cut)})), whole);
        }
        // One character at a time.
        QStringList characters;
        for (const QChar c : text) {
            characters.append(QString(c));
        }
        EXPECT_EQ(merged(streamed(characters)), whole);
    }
}

TEST(AnsiStream, HoldsASplitSequenceOrAddressUntilItIsWhole) {
    AnsiStream stream;
    // The first half of a colour sequence shows nothing, not even later.
    EXPECT_EQ(stream.append(QStringLiteral("ok \x1b[3")), QList<StyledSpan>{plain("ok ")});
    // A fresh stream fed only the half sequence shows nothing even when flushed, whereas
    // AnsiParser keeps an escape cut short at the end of a whole text as plain text.
    EXPECT_EQ(streamed({"\x1b[3"}), QList<StyledSpan>{});
    // Completing the sequence with "1m" applies red to the text that follows it.
    EXPECT_EQ(stream.append(QStringLiteral("1mred\n")), QList<StyledSpan>{plain("red\n", red)});
    // The style carries into the next piece.
    EXPECT_EQ(stream.append(QStringLiteral("still")), QList<StyledSpan>{plain("still", red)});

    AnsiStream urls;
    EXPECT_EQ(urls.append(QStringLiteral("visit http://loc")), QList<StyledSpan>{plain("visit ")});
    EXPECT_EQ(urls.pending(), "http://loc");
    EXPECT_EQ(urls.append(QStringLiteral("alhost:3000/ now\n")),
              (QList<StyledSpan>{link("http://localhost:3000/"), plain(" now\n")}));
    // The start of a scheme waits as well, and so does a host whose port may follow.
    EXPECT_EQ(urls.append(QStringLiteral("go ht")), QList<StyledSpan>{plain("go ")});
    EXPECT_EQ(urls.append(QStringLiteral("tps://a.io:")), QList<StyledSpan>{});
    EXPECT_EQ(urls.append(QStringLiteral("8080 x")),
              (QList<StyledSpan>{link("https://a.io:8080"), plain(" x")}));
}

TEST(AnsiStream, SkippedTextLeavesItsStyle) {
    AnsiStream stream;
    // skip produces no spans but still applies the escapes it reads. Red from 31 therefore carries
    // over, and the held half "\x1b[1", completed by the "m" of the next piece, adds bold.
    stream.skip(QStringLiteral("\x1b[31mhidden http://a.com\n\x1b[1"));
    EXPECT_EQ(stream.append(QStringLiteral("mshown")),
              QList<StyledSpan>{plain("shown", red, std::nullopt, "b")});
    // reset returns the stream to the default style, so text after it is plain white again.
    stream.reset();
    EXPECT_EQ(stream.append(QStringLiteral("again")), QList<StyledSpan>{plain("again")});
}
