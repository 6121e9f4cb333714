#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Cuts a stream of output chunks into whole lines as they complete: a chunk may end in the middle of a line,
// which the next chunk continues. "\n" ends a line and a "\r" just before it goes with it; a line longer than
// maxLineLength is cut there, so output that never ends a line cannot grow one without bound.
class LineSplitter {
public:
    static constexpr qsizetype maxLineLength = 65536;

    // The lines that `chunk` completes, in order.
    [[nodiscard]] QStringList feed(QStringView chunk);
    // The unfinished last line, if any; the splitter is empty afterwards.
    [[nodiscard]] std::optional<QString> finish();

private:
    QString m_partial;
};
