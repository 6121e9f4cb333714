// Text from a service or a project printed on a terminal: nothing in it may move the cursor, rewrite a line,
// set the window title, make a hyperlink or reorder what is shown.

#include "cli/terminal_text.h"

#include <gtest/gtest.h>

TEST(TerminalText, ControlsAndDirectionMarksBecomeVisible) {
    struct Case {
        const char* what;
        QString text;
        QString shown;
    };
    // Only the tab, the no-break space and ordinary letters and dashes pass unchanged, since they
    // are layout or plain text; every other case shows each offending character escaped in place,
    // with its neighbours kept.
    const Case cases[] = {
        {"plain text and non-Latin letters", QStringLiteral("Hello, 世界 — ok"),
         QStringLiteral("Hello, 世界 — ok")},
        {"a tab stays", QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        {"clear screen", QStringLiteral("\x1b[2Jx"), QStringLiteral("\\x1b[2Jx")},
        {"window title (OSC ended by BEL)", QStringLiteral("\x1b]0;owned\x07"),
         QStringLiteral("\\x1b]0;owned\\x07")},
        {"hyperlink (OSC 8 ended by ST)", QStringLiteral("\x1b]8;;https://evil.example\x1b\\link"),
         QStringLiteral("\\x1b]8;;https://evil.example\\x1b\\link")},
        {"carriage return rewriting the line", QStringLiteral("ok\r✅ done"), QStringLiteral("ok\\x0d✅ done")},
        {"line feed faking a line of our own", QStringLiteral("x\n[completed] y"),
         QStringLiteral("x\\x0a[completed] y")},
        {"backspace, NUL and DEL", QStringLiteral("a\bb") + QChar(0) + QStringLiteral("c\x7f"),
         QStringLiteral("a\\x08b\\x00c\\x7f")},
        {"C1 CSI and ST", QString(QChar(0x9b)) + QStringLiteral("2J") + QChar(0x9c),
         QStringLiteral("\\x9b2J\\x9c")},
        {"no-break space is text", QString(QChar(0xa0)), QString(QChar(0xa0))},
        {"right-to-left override",
         QStringLiteral("https://a.example/") + QChar(0x202e) + QStringLiteral("lmth.exe"),
         QStringLiteral("https://a.example/\\u202elmth.exe")},
        {"embeddings and pop", QString(QChar(0x202a)) + QChar(0x202b) + QChar(0x202c) + QChar(0x202d),
         QStringLiteral("\\u202a\\u202b\\u202c\\u202d")},
        {"isolates", QString(QChar(0x2066)) + QChar(0x2067) + QChar(0x2068) + QChar(0x2069),
         QStringLiteral("\\u2066\\u2067\\u2068\\u2069")},
        {"marks", QString(QChar(0x200e)) + QChar(0x200f) + QChar(0x061c),
         QStringLiteral("\\u200e\\u200f\\u061c")},
        {"line and paragraph separators", QString(QChar(0x2028)) + QChar(0x2029),
         QStringLiteral("\\u2028\\u2029")},
    };
    // Each case is checked on its own, so one failing input does not hide the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(escapeForTerminal(c.text), c.shown);
    }
}
