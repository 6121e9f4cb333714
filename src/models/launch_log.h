#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>

// The log lines of a launch step: the first shownLimit lines and the last tailLimit lines are kept and shown,
// those between only counted (a service may answer with tens of thousands of messages, and the last of them,
// "✅ All missing parts uploaded" or a late "❌", say how it ended).
//
// Step values are copied at every change and the views keep the older copies, so the lines live in one
// append-only list that the copies share, each seeing its own first size() lines: appending to the newest
// copy costs amortised constant time instead of a copy of the whole log. A copy that is appended to after a
// newer one was (two diverging histories) takes a list of its own first. Values of one thread.
class LaunchLog {
public:
    static constexpr qsizetype shownLimit = 1000;
    static constexpr qsizetype tailLimit = 100;

    LaunchLog() = default;
    LaunchLog(const QStringList& lines); // NOLINT(google-explicit-constructor): a log is written as its lines
    LaunchLog(std::initializer_list<QString> lines);

    void append(const QString& line);
    void append(const QStringList& lines);

    // The first lines kept, up to shownLimit.
    [[nodiscard]] qsizetype size() const { return m_shown; }
    [[nodiscard]] bool isEmpty() const { return m_total == 0; }
    [[nodiscard]] const QString& operator[](qsizetype index) const { return (*m_lines)[index]; }
    [[nodiscard]] QStringList lines() const;
    // The last lines past the first ones, up to tailLimit, in order.
    [[nodiscard]] const QStringList& tailLines() const { return m_tail; }
    // Every line appended, and those of them not kept.
    [[nodiscard]] qsizetype totalCount() const { return m_total; }
    [[nodiscard]] qsizetype omittedCount() const { return m_total - m_shown - m_tail.size(); }
    // "… and 39000 more (40000 lines in all)" when lines were left out, "" otherwise.
    [[nodiscard]] QString omissionNote() const;
    // What a view shows: the first lines, the omission note when lines were left out, the last lines.
    [[nodiscard]] QStringList shownLines() const;

    // Whether both see the same stored lines (no copy was made between them).
    [[nodiscard]] bool sharesLinesWith(const LaunchLog& other) const { return m_lines == other.m_lines; }

    friend bool operator==(const LaunchLog& a, const LaunchLog& b);

private:
    void appendKept(const QString& line);

    std::shared_ptr<QStringList> m_lines; // shared, append-only; this value sees its first m_shown lines
    qsizetype m_shown = 0;
    qsizetype m_total = 0;
    // Small, so each value keeps its own (implicitly shared) copy.
    QStringList m_tail;
};
