/*
 * Escapes the characters that could drive or reorder a terminal, one UTF-16 unit at a time, with
 * both functions sharing one test of which units count as unsafe.
 */
#include "cli/terminal_text.h"

namespace {

bool isUnsafe(char16_t code) {
    if (code == u'\t') {
        return false;
    }
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x061c || code == 0x200e ||
           code == 0x200f || (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

QString escapeForTerminal(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!isUnsafe(code)) {
            safe += c;
        } else if (code < 0x100) {
            safe += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            safe += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        }
    }
    return safe;
}

QString escapeJsonForTerminal(const QString& json) {
    QString safe;
    safe.reserve(json.size());
    for (const QChar c : json) {
        const char16_t code = c.unicode();
        // Below 0x20 only the document's own line breaks and indentation remain: the encoder escaped the
        // rest.
        if (code < 0x20 || !isUnsafe(code)) {
            safe += c;
        } else {
            safe += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        }
    }
    return safe;
}
