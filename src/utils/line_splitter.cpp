/*
 * Splits streamed text into lines across calls. feed keeps an unfinished tail in m_partial between
 * chunks and returns the complete lines, cutting any line at maxLineLength; finish returns the
 * tail left at the end.
 */
#include "utils/line_splitter.h"

#include <algorithm>
#include <utility>

QStringList LineSplitter::feed(QStringView chunk) {
    QStringList lines;
    while (!chunk.isEmpty()) {
        const qsizetype end = chunk.indexOf(QLatin1Char('\n'));
        const qsizetype room = maxLineLength - m_partial.size();
        // When no "\n" fits in the room left, the text is cut at maxLineLength and emitted as its
        // own line, and the rest starts a new one.
        if (end < 0 || end > room) {
            const qsizetype taken = std::min(chunk.size(), room);
            m_partial += chunk.left(taken);
            chunk = chunk.mid(taken);
            if (m_partial.size() >= maxLineLength) {
                lines.append(std::exchange(m_partial, {}));
            }
            continue;
        }
        m_partial += chunk.left(end);
        chunk = chunk.mid(end + 1);
        // A "\r" before "\n" is dropped, so CRLF lines come out bare.
        if (m_partial.endsWith(QLatin1Char('\r'))) {
            m_partial.chop(1);
        }
        lines.append(std::exchange(m_partial, {}));
    }
    return lines;
}

std::optional<QString> LineSplitter::finish() {
    if (m_partial.isEmpty()) {
        return std::nullopt;
    }
    return std::exchange(m_partial, {});
}
