/*
 * Keeps a close-on-exec duplicate of a socket's descriptor on Unix, so bytes left in the kernel
 * can be drained without blocking after Qt has closed the original; keep() replaces, take() reads,
 * and release() or the destructor closes the duplicate.
 */
#include "platform/socket_leftovers.h"

#if defined(Q_OS_UNIX)
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

SocketLeftovers::~SocketLeftovers() {
    release();
}

void SocketLeftovers::keep(qintptr socketDescriptor) {
    release();
#if defined(Q_OS_UNIX)
    if (socketDescriptor >= 0) {
        // F_DUPFD_CLOEXEC returns the lowest free descriptor and keeps it out of child processes;
        // on failure it stores -1, so take() then returns nothing.
        m_descriptor = ::fcntl(int(socketDescriptor), F_DUPFD_CLOEXEC, 0);
    }
#else
    Q_UNUSED(socketDescriptor)
#endif
}

QByteArray SocketLeftovers::take(qint64 maxBytes) {
    QByteArray bytes;
#if defined(Q_OS_UNIX)
    if (m_descriptor < 0) {
        return bytes;
    }
    char buffer[16 * 1024];
    while (bytes.size() < maxBytes) {
        const auto wanted = std::min<qint64>(qint64(sizeof(buffer)), maxBytes - bytes.size());
        const ssize_t got = ::recv(int(m_descriptor), buffer, size_t(wanted), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break; // drained, closed, or reset
        }
        bytes.append(buffer, got);
    }
#else
    Q_UNUSED(maxBytes)
#endif
    return bytes;
}

void SocketLeftovers::release() {
#if defined(Q_OS_UNIX)
    if (m_descriptor >= 0) {
        ::close(int(m_descriptor));
    }
#endif
    m_descriptor = -1;
}
