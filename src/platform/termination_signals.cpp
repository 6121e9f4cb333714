#include "platform/termination_signals.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

// The handler may only do async-signal-safe work: it writes the signal number into a socket that the event
// loop watches.
int writeEnd = -1;
int readEnd = -1;
constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, handledSignals.size()> previousActions{};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace
#endif

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
#if defined(Q_OS_UNIX)
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return; // the signals keep their default action
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    ::fcntl(writeEnd, F_SETFL, ::fcntl(writeEnd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
#endif
}

TerminationSignals::~TerminationSignals() {
#if defined(Q_OS_UNIX)
    if (m_notifier == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &previousActions[i], nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(readEnd);
    ::close(writeEnd);
    readEnd = -1;
    writeEnd = -1;
#endif
}

void TerminationSignals::readPending() {
#if defined(Q_OS_UNIX)
    unsigned char byte = 0;
    if (::read(readEnd, &byte, 1) == 1) {
        Q_EMIT terminationRequested(byte);
    }
#endif
}
