#include "cli/messages.h"

#include "cli/step_printer.h"

#include <QRegularExpression>
#include <cstdio>

namespace CliMessages {

QString fromDisplayText(const QString& displayText) {
    static const QRegularExpression label(QStringLiteral("(^|: )Exception: "));
    static const QRegularExpression fileSystem(
        QStringLiteral(R"(^FileSystemException: (.*), path = '(.*)'(?: \((.*)\))?$)"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression fileSystemLabel(QStringLiteral("^FileSystemException: "));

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

QString forTerminal(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0)) {
            safe += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe;
}

void printError(const QString& message) {
    printLine(stderr, QLatin1String(toolName) + QStringLiteral(": ") + forTerminal(message));
}

void printOut(const QString& line) {
    printLine(stdout, forTerminal(line));
}

} // namespace CliMessages
