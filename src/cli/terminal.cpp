#include "cli/terminal.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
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
    if (count <= 0) {
        m_ended = true;
        m_notifier->setEnabled(false);
        if (!m_buffer.isEmpty()) {
            m_lines.append(QString::fromLocal8Bit(std::exchange(m_buffer, {})));
        }
    } else {
        m_buffer.append(chunk, count);
        qsizetype end = 0;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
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
        m_notifier->setEnabled(false);
    } else if (m_ended) {
        std::exchange(m_waiting, std::nullopt)->complete(std::nullopt);
    }
}

namespace {

// Written by the signal handler, read on the event loop: the only thing a handler may safely do.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int /*signal*/) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent)
    : QObject(parent) {
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() {
        char bytes[16];
        while (::read(interruptPipe[0], bytes, sizeof(bytes)) > 0) {
        }
        Q_EMIT interrupted();
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

InterruptWatcher::~InterruptWatcher() {
    std::signal(SIGINT, SIG_DFL);
}
