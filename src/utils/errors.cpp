/*
 * Gives each error class its display label and turns any thrown exception into the text the
 * program shows. errorDisplayText uses the virtual displayText for VornError types and labels
 * other exceptions from what(). currentErrorDisplayText rethrows the active exception to reach it.
 * withoutExceptionLabel strips one label for the message bar.
 */
#include "utils/errors.h"

#include <QRegularExpression>

VornError::VornError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toStdString()) {}

QString Exception::displayText() const {
    return QStringLiteral("Exception: ") + message();
}
QString TimeoutException::displayText() const {
    return QStringLiteral("TimeoutException: ") + message();
}
QString FormatException::displayText() const {
    return QStringLiteral("FormatException: ") + message();
}
QString JsonFormatException::displayText() const {
    return QStringLiteral("Invalid JSON format: ") + message();
}
QString TypeError::displayText() const {
    return message();
}
QString FileSystemException::displayText() const {
    return QStringLiteral("FileSystemException: ") + message();
}
QString StateError::displayText() const {
    return QStringLiteral("Bad state: ") + message();
}

QString errorDisplayText(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const VornError*>(&error)) {
        return ours->displayText();
    }
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

QString currentErrorDisplayText() {
    try {
        // Rethrowing the exception in flight lets the handlers below classify it; with no active
        // exception, a bare throw calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

QString withoutExceptionLabel(QString text) {
    static const QRegularExpression label(QStringLiteral("(?<![A-Za-z])Exception: "));
    const QRegularExpressionMatch match = label.match(text);
    if (match.hasMatch()) {
        // Only the first match is removed, so an inner nested label stays in the text.
        text.remove(match.capturedStart(), match.capturedLength());
    }
    return text;
}
