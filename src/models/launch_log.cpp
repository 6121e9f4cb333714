/*
 * Keeps the head of a log in a shared append-only list and its tail in a small list of its own.
 * append sends each line to the head until shownLimit lines are kept, and then to the tail.
 * appendKept copies the shared list first when another value has already appended past this one.
 */
#include "models/launch_log.h"

LaunchLog::LaunchLog(const QStringList& lines) {
    append(lines);
}

LaunchLog::LaunchLog(std::initializer_list<QString> lines) {
    for (const QString& line : lines) {
        append(line);
    }
}

void LaunchLog::append(const QString& line) {
    // Every line counts toward the total, whether it is kept or not.
    ++m_total;
    if (m_shown < shownLimit) {
        appendKept(line);
        return;
    }
    if (m_tail.size() == tailLimit) {
        m_tail.removeFirst();
    }
    m_tail.append(line);
}

void LaunchLog::append(const QStringList& lines) {
    for (const QString& line : lines) {
        append(line);
    }
}

void LaunchLog::appendKept(const QString& line) {
    // A log gets its list only with its first kept line.
    if (!m_lines) {
        m_lines = std::make_shared<QStringList>();
    } else if (m_lines->size() != m_shown) {
        // Another copy has already appended past what this one sees.
        m_lines = std::make_shared<QStringList>(m_lines->first(m_shown));
    }
    m_lines->append(line);
    ++m_shown;
}

QStringList LaunchLog::lines() const {
    return m_lines ? m_lines->first(m_shown) : QStringList();
}

QString LaunchLog::omissionNote() const {
    if (omittedCount() == 0) {
        return {};
    }
    return QStringLiteral("… and %1 more (%2 lines in all)").arg(omittedCount()).arg(m_total);
}

QStringList LaunchLog::shownLines() const {
    QStringList shown = lines();
    if (const QString note = omissionNote(); !note.isEmpty()) {
        shown.append(note);
    }
    shown.append(m_tail);
    return shown;
}

bool operator==(const LaunchLog& a, const LaunchLog& b) {
    if (a.m_total != b.m_total || a.m_shown != b.m_shown || a.m_tail != b.m_tail) {
        return false;
    }
    if (a.m_lines == b.m_lines) {
        return true;
    }
    // Two different lists whose first m_shown lines match still compare equal. m_shown above zero
    // means both lists exist.
    for (qsizetype i = 0; i < a.m_shown; ++i) {
        if ((*a.m_lines)[i] != (*b.m_lines)[i]) {
            return false;
        }
    }
    return true;
}
