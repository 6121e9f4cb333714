#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

// The recent output of one task, shown as it was printed: appended text continues the last line, and every
// "\n" starts a new one. At most maxLines lines are kept, the oldest dropped first. Stored as a ring, so
// dropping the oldest line costs the same however full the buffer is.
//
// A reader that shows the output follows it by position: positions count the characters of the buffer's
// text since it was made or last cleared. Remember endPosition() and generation() after reading; next time,
// textFrom(that position) is exactly what was added since, unless the buffer was cleared meanwhile (another
// generation) or dropped what was not read yet (nullopt): then read content() whole.
class CircularBuffer {
public:
    // A line grows to at most this many characters; the rest of it goes on the next line, as a terminal
    // wraps. Output that never prints "\n" (a progress bar redrawn with "\r") would otherwise grow one line
    // without bound.
    static constexpr qsizetype maxLineLength = 65536;

    explicit CircularBuffer(int maxLines);

    // Adds `text` as printed: its first piece continues the last line, each "\n" starts a new line, "\r" is
    // an ordinary character. An empty text adds nothing.
    void append(QStringView text);
    // The kept lines, oldest first, joined with "\n"; "" when there are none.
    [[nodiscard]] QString content() const;
    // Removes every line and starts a new generation.
    void clear();

    [[nodiscard]] int maxLines() const { return m_maxLines; }
    [[nodiscard]] int lineCount() const { return m_count; }
    // The line at `index`, 0 being the oldest kept.
    [[nodiscard]] const QString& line(int index) const;

    // Just past the last character (the length of everything added since the last clear).
    [[nodiscard]] qint64 endPosition() const { return m_end; }
    // Where content() begins.
    [[nodiscard]] qint64 startPosition() const { return m_end - m_keptLength; }
    // How many line breaks were added since the last clear (the ones of long lines wrapped too): the lines
    // that arrived between two readings are the difference.
    [[nodiscard]] qint64 lineBreaks() const { return m_lineBreaks; }
    // Changes at every clear.
    [[nodiscard]] quint64 generation() const { return m_generation; }
    // The kept text from `position` to the end; nullopt when that text is no longer (or not) all kept.
    [[nodiscard]] std::optional<QString> textFrom(qint64 position) const { return text(position, m_end); }
    // The kept text between two positions; nullopt when it is no longer (or not) all kept.
    [[nodiscard]] std::optional<QString> text(qint64 from, qint64 to) const;

private:
    void push(QStringView line);
    void dropAll();
    // Adds one piece (text without "\n"), continuing the last line or as a new line, wrapping long lines.
    void addPiece(QStringView piece, bool continueLastLine);

    int m_maxLines;
    std::vector<QString> m_lines; // grows up to m_maxLines, then reused as a ring
    int m_head = 0;               // index of the oldest line once the ring is full
    int m_count = 0;
    qint64 m_keptLength = 0; // length of content()
    qint64 m_end = 0;
    qint64 m_lineBreaks = 0;
    quint64 m_generation = 0;
};
