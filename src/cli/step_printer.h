#pragma once

#include "models/launch_step.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdio>
#include <optional>

// Prints a launch's progress as it happens: a line when a step starts or changes status or message, and each
// new log line indented below it (at most the lines a step keeps, then how many more there were). Failed
// steps go to standard error, everything else to standard output. When standard output is a terminal, a step
// that reports upload progress also gets one line at the bottom that is rewritten in place (bar, percentage,
// bytes) and wiped when the upload ends; elsewhere (a pipe, a file) nothing extra is printed.
class StepPrinter {
public:
    StepPrinter(std::FILE* out, std::FILE* err);
    ~StepPrinter();
    StepPrinter(const StepPrinter&) = delete;
    StepPrinter& operator=(const StepPrinter&) = delete;

    void print(const LaunchStep& step);
    // A line of the build task's output, escaped and marked as the build's: "  [build] <line>".
    void printBuildLine(const QString& line);
    // Wipes the progress line, if one is shown, so that other text can be written to the terminal.
    void clearProgress();

    [[nodiscard]] static QString statusWord(LaunchStepStatus status);
    // The progress line for `progress`, at most `columns` - 1 characters wide (the last column stays free,
    // so the terminal never wraps it).
    [[nodiscard]] static QString progressLine(const LaunchProgress& progress, int columns);

private:
    void showProgress(const QString& line);

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_progressLines;
    QHash<QString, LaunchStep> m_seen;
    QSet<QString> m_noted;              // steps whose left-out lines were counted
    QString m_progressTitle;            // the step whose progress is shown
    std::optional<QString> m_shownLine; // the progress line on the terminal now
};

// Writes a line of text in UTF-8 and flushes, so output interleaves correctly when piped.
void printLine(std::FILE* stream, const QString& line);
