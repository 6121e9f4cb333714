#include "utils/circular_buffer.h"

#include <algorithm>

CircularBuffer::CircularBuffer(int maxLines)
    : m_maxLines(std::max(1, maxLines)) {}

void CircularBuffer::push(QString line) {
    if (m_count < m_maxLines) {
        m_lines.push_back(std::move(line));
        ++m_count;
        return;
    }
    m_lines[m_head] = std::move(line);
    m_head = (m_head + 1) % m_maxLines;
}

void CircularBuffer::append(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    // Pieces that would be dropped within this same append are never copied.
    const qsizetype pieces = text.count(QLatin1Char('\n')) + 1;
    qsizetype skip = std::max<qsizetype>(0, pieces - m_maxLines);
    qsizetype start = 0;
    while (true) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        const qsizetype stop = end < 0 ? text.size() : end;
        if (skip > 0) {
            --skip;
        } else {
            push(text.mid(start, stop - start));
        }
        if (end < 0) {
            break;
        }
        start = end + 1;
    }
}

const QString& CircularBuffer::line(int index) const {
    return m_lines[static_cast<size_t>((m_head + index) % m_maxLines)];
}

QString CircularBuffer::content() const {
    if (m_count == 0) {
        return {};
    }
    qsizetype size = m_count - 1;
    for (const QString& line : m_lines) {
        size += line.size();
    }
    QString result;
    result.reserve(size);
    for (int i = 0; i < m_count; ++i) {
        if (i > 0) {
            result.append(QLatin1Char('\n'));
        }
        result.append(line(i));
    }
    return result;
}

void CircularBuffer::clear() {
    m_lines.clear();
    m_head = 0;
    m_count = 0;
}
