#pragma once

#include <QString>
#include <vector>

// The recent output of one task: at most maxLines lines, oldest dropped first. Every appended text starts a
// new line (its pieces are never joined to the previous append's last line). Stored as a ring, so dropping
// the oldest line costs the same however full the buffer is.
class CircularBuffer {
public:
    explicit CircularBuffer(int maxLines);

    // Adds the pieces of `text` split at every "\n" (k line feeds give k + 1 pieces, empty ones included);
    // an empty text adds nothing. "\r" is an ordinary character.
    void append(const QString& text);
    // All lines, oldest first, joined with "\n"; "" when there are none.
    [[nodiscard]] QString content() const;
    void clear();

    [[nodiscard]] int maxLines() const { return m_maxLines; }
    [[nodiscard]] int lineCount() const { return m_count; }
    // The line at `index`, 0 being the oldest kept.
    [[nodiscard]] const QString& line(int index) const;

private:
    void push(QString line);

    int m_maxLines;
    std::vector<QString> m_lines; // grows up to m_maxLines, then reused as a ring
    int m_head = 0;               // index of the oldest line once the ring is full
    int m_count = 0;
};
