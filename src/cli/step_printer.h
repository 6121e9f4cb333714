#pragma once

#include "models/launch_step.h"

#include <QHash>
#include <QString>
#include <cstdio>

// Prints a launch's progress as it happens: a line when a step starts or changes status or message, and each
// new log line indented below it. Failed steps go to standard error, everything else to standard output.
class StepPrinter {
public:
    StepPrinter(std::FILE* out, std::FILE* err)
        : m_out(out)
        , m_err(err) {}

    void print(const LaunchStep& step);

    [[nodiscard]] static QString statusWord(LaunchStepStatus status);

private:
    std::FILE* m_out;
    std::FILE* m_err;
    QHash<QString, LaunchStep> m_seen;
};

// Writes a line of text in UTF-8 and flushes, so output interleaves correctly when piped.
void printLine(std::FILE* stream, const QString& line);
