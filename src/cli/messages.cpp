/*
 * Turns error display text into command-line wording and writes lines to standard output or
 * standard error. Every line is passed through escapeForTerminal, and errors are prefixed with the
 * tool name.
 */
#include "cli/messages.h"

#include "cli/step_printer.h"
#include "cli/terminal_text.h"

#include <QRegularExpression>
#include <cstdio>

namespace CliMessages {

QString fromDisplayText(const QString& displayText) {
    static const QRegularExpression label(QStringLiteral("(^|: )Exception: "));
    static const QRegularExpression fileSystem(
        QStringLiteral(R"(^FileSystemException: (.*), path = '(.*)'(?: \((.*)\))?$)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fileSystemLabel(QStringLiteral("^FileSystemException: "));

    // Example: "Exception: FileSystemException: Cannot open file, path = '/a/b' (No such file)"
    // first loses its leading "Exception: " label. The file-system pattern then turns it into
    // "Cannot open file /a/b: No such file". The label pattern does not match inside
    // "FileSystemException: ", because the text before it is neither the start nor ": ".
    QString message = displayText;
    message.replace(label, QStringLiteral("\\1"));
    const QRegularExpressionMatch file = fileSystem.match(message);
    if (file.hasMatch()) {
        message = file.captured(1) + QLatin1Char(' ') + file.captured(2);
        if (!file.captured(3).isEmpty()) {
            message += QStringLiteral(": ") + file.captured(3);
        }
    }
    message.remove(fileSystemLabel);
    return message;
}

void printError(const QString& message) {
    printLine(stderr, QLatin1String(toolName) + QStringLiteral(": ") + escapeForTerminal(message));
}

void printOut(const QString& line) {
    printLine(stdout, escapeForTerminal(line));
}

} // namespace CliMessages
