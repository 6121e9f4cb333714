#include "utils/circular_buffer.h"

#include <algorithm>

CircularBuffer::CircularBuffer(int maxLines)
    : m_maxLines(std::max(1, maxLines)) {}

const QString& CircularBuffer::line(int index) const {
    return m_lines[static_cast<size_t>((m_head + index) % m_maxLines)];
}

void CircularBuffer::push(QStringView line) {
    if (m_count == m_maxLines) {
        QString& oldest = m_lines[static_cast<size_t>(m_head)];
        m_keptLength -= oldest.size() + (m_count > 1 ? 1 : 0);
        m_keptLength += line.size() + (m_count > 1 ? 1 : 0);
        // The dropped line's storage takes the new one, so a full buffer costs no allocation a line; one
        // far larger than the new line is let go rather than kept. A reader's copy of it stays as it was.
        if (oldest.capacity() > 2 * line.size() + 256) {
            oldest = line.toString();
        } else {
            oldest.resize(0);
            oldest.append(line);
        }
        m_head = (m_head + 1) % m_maxLines;
        return;
    }
    m_keptLength += line.size() + (m_count > 0 ? 1 : 0);
    m_lines.push_back(line.toString());
    ++m_count;
}

void CircularBuffer::dropAll() {
    m_lines.clear();
    m_head = 0;
    m_count = 0;
    m_keptLength = 0;
}

void CircularBuffer::addPiece(QStringView piece, bool continueLastLine) {
    if (continueLastLine) {
        QString& last = m_lines[static_cast<size_t>((m_head + m_count - 1) % m_maxLines)];
        const qsizetype room = maxLineLength - last.size();
        if (piece.size() <= room) {
            last += piece;
            m_keptLength += piece.size();
            return;
        }
        last += piece.first(room);
        m_keptLength += room;
        piece = piece.mid(room);
        ++m_end; // the line break the wrap adds
        ++m_lineBreaks;
    }
    while (piece.size() > maxLineLength) {
        push(piece.first(maxLineLength));
        piece = piece.mid(maxLineLength);
        ++m_end;
        ++m_lineBreaks;
    }
    push(piece);
}

void CircularBuffer::append(QStringView text) {
    if (text.isEmpty()) {
        return;
    }
    m_end += text.size();
    qsizetype start = 0;
    bool continueLastLine = m_count > 0;
    // A text of more pieces than the buffer keeps replaces everything: its earlier pieces, which would be
    // dropped within this same append, are never copied.
    const qsizetype pieces = text.count(QLatin1Char('\n')) + 1;
    m_lineBreaks += pieces - 1;
    if (pieces > m_maxLines) {
        dropAll();
        continueLastLine = false;
        for (qsizetype skip = pieces - m_maxLines; skip > 0; --skip) {
            start = text.indexOf(QLatin1Char('\n'), start) + 1;
        }
    }
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype stop = end < 0 ? text.size() : end;
        addPiece(text.mid(start, stop - start), continueLastLine);
        continueLastLine = false;
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
}

std::optional<QString> CircularBuffer::text(qint64 from, qint64 to) const {
    if (from < startPosition() || to > m_end || from > to) {
        return std::nullopt;
    }
    if (from == to) {
        return QString();
    }
    // Walk back from the newest line to the one `from` falls in (or on the line feed after).
    int index = m_count - 1;
    qint64 lineStart = m_end - line(index).size();
    while (lineStart > from) {
        --index;
        lineStart -= line(index).size() + 1;
    }
    QString text;
    text.reserve(to - from);
    for (; lineStart < to; ++index) {
        const QString& current = line(index);
        const qint64 lineEnd = lineStart + current.size();
        const qint64 first = std::max(from, lineStart);
        const qint64 last = std::min(to, lineEnd);
        if (first < last) {
            text += QStringView(current).mid(first - lineStart, last - first);
        }
        // The line feed after this line.
        if (lineEnd >= from && lineEnd < to) {
            text += QLatin1Char('\n');
        }
        lineStart = lineEnd + 1;
    }
    return text;
}

QString CircularBuffer::content() const {
    return *textFrom(startPosition());
}

void CircularBuffer::clear() {
    dropAll();
    m_end = 0;
    m_lineBreaks = 0;
    ++m_generation;
}
