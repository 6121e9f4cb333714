/*
 * Installs a process-wide Qt message handler for the life of a LogCapture and turns on every vorn
 * category. The file-level pointer to the capture in use is guarded by activeMutex; each line is
 * appended under the capture's own mutex, and lines() returns a copy taken under it.
 */
#include "support/log_capture.h"

#include <QMutexLocker>

namespace {

LogCapture* active = nullptr;
QMutex activeMutex;

} // namespace

LogCapture::LogCapture() {
    QLoggingCategory::setFilterRules(QStringLiteral("vorn.*=true"));
    const QMutexLocker lock(&activeMutex);
    active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    const QMutexLocker lock(&activeMutex);
    qInstallMessageHandler(m_previous);
    active = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

QStringList LogCapture::lines() const {
    const QMutexLocker lock(&m_mutex);
    return m_lines;
}

bool LogCapture::contains(const QString& text) const {
    const QMutexLocker lock(&m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&text](const QString& line) { return line.contains(text); });
}

void LogCapture::handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    const QMutexLocker lock(&activeMutex);
    // Checked under activeMutex, so a message racing the destructor is either recorded before it
    // or dropped after.
    if (active == nullptr) {
        return;
    }
    const QMutexLocker own(&active->m_mutex);
    active->m_lines.append(QString::fromUtf8(context.category != nullptr ? context.category : "default") +
                           QStringLiteral(": ") + message);
}
