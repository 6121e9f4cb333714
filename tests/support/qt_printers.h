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

#include "models/launch_log.h"

#include <algorithm>

// A step's log as its kept lines and how many more there were.
inline void PrintTo(const LaunchLog& log, std::ostream* out) {
    *out << '[';
    for (qsizetype i = 0; i < std::min<qsizetype>(log.size(), 50); ++i) {
        *out << (i > 0 ? ", " : "") << '"' << log[i].toStdString() << '"';
    }
    *out << (log.size() > 50 ? ", ...]" : "]") << " (" << log.totalCount() << " lines in all)";
}
