#include "platform/termination_signals.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if defined(Q_OS_UNIX)
namespace {

// The handler may only do async-signal-safe work: it writes the signal number into a socket that the event
// loop watches. It may run on any thread, so the socket it writes to is read atomically.
std::atomic<int> writeEnd = -1;
static_assert(std::atomic<int>::is_always_lock_free);
int readEnd = -1;
constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};
std::array<struct sigaction, handledSignals.size()> previousActions{};

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    if (const int fd = writeEnd.load(); fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace
#endif

TerminationSignals::TerminationSignals(QObject* parent, Repeated repeated)
    : QObject(parent) {
#if defined(Q_OS_UNIX)
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()) != 0) {
        return; // the signals keep their default action
    }
    for (const int fd : ends) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC); // not inherited by the tasks' processes
    }
    readEnd = ends[0];
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    writeEnd = ends[1];
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | (repeated == Repeated::endsTheProcess ? SA_RESETHAND : 0);
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &action, &previousActions[i]);
    }
#else
    Q_UNUSED(repeated);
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
    ::close(writeEnd.exchange(-1));
    ::close(readEnd);
    readEnd = -1;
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
