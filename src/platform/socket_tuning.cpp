/*
 * Applies per-OS socket options through raw setsockopt and shutdown calls on descriptors that Qt
 * owns, ignoring any failure.
 */
#include "platform/socket_tuning.h"

#if defined(Q_OS_LINUX) || defined(Q_OS_MACOS)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif
#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace SocketTuning {

void limitUnsentBytes(qintptr socketDescriptor, int bytes) {
#if defined(TCP_NOTSENT_LOWAT)
    if (socketDescriptor >= 0) {
        // Best effort: without it uploads still work, with coarser progress.
        (void)::setsockopt(int(socketDescriptor), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof(bytes));
    }
#else
    Q_UNUSED(socketDescriptor)
    Q_UNUSED(bytes)
#endif
}

void shutDown(qintptr socketDescriptor) {
    // A negative descriptor, such as -1 for a socket that is not open, is skipped instead of being
    // passed to the system.
    if (socketDescriptor < 0) {
        return;
    }
#if defined(Q_OS_WIN)
    (void)::shutdown(SOCKET(socketDescriptor), SD_BOTH);
#else
    (void)::shutdown(int(socketDescriptor), SHUT_RDWR);
#endif
}

} // namespace SocketTuning
