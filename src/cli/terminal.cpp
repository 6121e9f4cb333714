/*
 * Reads standard input through a socket notifier on the event loop, cuts the bytes into lines and
 * hands them one at a time to the coroutine waiting in readLine. readAvailable gathers bytes in
 * m_buffer and whole lines in m_lines, then deliver completes the pending completer with the first
 * queued line. The notifier is switched on by readLine and off again once a line is delivered. End
 * of input marks m_ended, after which readLine returns none once the queued lines are used up.
 */
#include "cli/terminal.h"

#include <QSocketNotifier>
#include <unistd.h>

TerminalInput::TerminalInput(QObject* parent)
    : QObject(parent) {}

QCoro::Task<std::optional<QString>> TerminalInput::readLine() {
    if (!m_lines.isEmpty()) {
        co_return m_lines.takeFirst();
    }
    if (m_ended) {
        co_return std::nullopt;
    }
    if (m_notifier == nullptr) {
        // Created on the first read that finds nothing queued, with this object as its parent.
        m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &TerminalInput::readAvailable);
    }
    m_notifier->setEnabled(true);
    AsyncUtils::Completer<std::optional<QString>> waiting;
    m_waiting = waiting;
    co_return co_await waiting;
}

void TerminalInput::abandon() {
    if (m_waiting) {
        std::exchange(m_waiting, std::nullopt)->complete(std::nullopt);
    }
}

void TerminalInput::readAvailable() {
    char chunk[4096];
    const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof(chunk));
    // A count of zero is end of file and a negative one a read error; both end the input.
    if (count <= 0) {
        m_ended = true;
        m_notifier->setEnabled(false);
        if (!m_buffer.isEmpty()) {
            // A last line without a line feed is still delivered.
            m_lines.append(QString::fromLocal8Bit(std::exchange(m_buffer, {})));
        }
    } else {
        m_buffer.append(chunk, count);
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // Lines that end in "\r\n" lose the carriage return as well.
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            m_lines.append(QString::fromLocal8Bit(line));
        }
    }
    deliver();
}

void TerminalInput::deliver() {
    if (!m_waiting) {
        return;
    }
    if (!m_lines.isEmpty()) {
        std::exchange(m_waiting, std::nullopt)->complete(m_lines.takeFirst());
        // Reading stops after each delivered line and resumes with the next readLine, so unread
        // input waits in the system rather than in m_lines.
        m_notifier->setEnabled(false);
    } else if (m_ended) {
        std::exchange(m_waiting, std::nullopt)->complete(std::nullopt);
    }
}
