#include "cli/step_printer.h"

void printLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

QString StepPrinter::statusWord(LaunchStepStatus status) {
    switch (status) {
    case LaunchStepStatus::pending:
        return QStringLiteral("pending");
    case LaunchStepStatus::running:
        return QStringLiteral("running");
    case LaunchStepStatus::paused:
        return QStringLiteral("paused");
    case LaunchStepStatus::completed:
        return QStringLiteral("completed");
    case LaunchStepStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

void StepPrinter::print(const LaunchStep& step) {
    const auto previous = m_seen.constFind(step.title);
    const bool known = previous != m_seen.constEnd();
    const qsizetype printedLogs = known ? previous->logs.size() : 0;
    if (!known || previous->status != step.status || previous->message != step.message) {
        QString line =
            QLatin1Char('[') + statusWord(step.status) + QStringLiteral("] ") + step.titleWithDuration();
        if (step.message && !step.message->isEmpty()) {
            line += QStringLiteral(": ") + *step.message;
        }
        printLine(step.status == LaunchStepStatus::failed ? m_err : m_out, line);
    }
    for (qsizetype i = printedLogs; i < step.logs.size(); ++i) {
        printLine(m_out, QStringLiteral("    ") + step.logs[i]);
    }
    m_seen.insert(step.title, step);
}
