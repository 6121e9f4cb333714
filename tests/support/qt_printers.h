#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>

// Qt text and bytes in test failure messages as text and hex, not as lists of 2-byte objects. Found by
// GoogleTest through argument-dependent lookup. Long values are cut: a failure message is not a dump.
inline void PrintTo(const QString& text, std::ostream* out) {
    constexpr qsizetype shown = 2000;
    *out << '"' << text.left(shown).toStdString() << (text.size() > shown ? "\"..." : "\"");
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    constexpr qsizetype shown = 64;
    *out << bytes.size() << " bytes: " << bytes.left(shown).toHex(' ').toStdString()
         << (bytes.size() > shown ? " ..." : "");
}
