#pragma once

#include <QByteArray>
#include <QtGlobal>

// A second descriptor of a connected socket, so that what the peer sent before it reset the connection can
// still be read once Qt closed its own: Qt closes a socket whose write fails, with the peer's last bytes
// unread in the kernel. A service that refuses a request at its head (413) and closes while the body is still
// coming does exactly that. Nothing on systems without descriptors to duplicate.
class SocketLeftovers {
public:
    SocketLeftovers() = default;
    ~SocketLeftovers();
    SocketLeftovers(const SocketLeftovers&) = delete;
    SocketLeftovers& operator=(const SocketLeftovers&) = delete;

    // Keeps a descriptor of `socketDescriptor`'s connection (replacing one kept before).
    void keep(qintptr socketDescriptor);
    // Up to `maxBytes` of what the peer sent and nobody read, without waiting.
    [[nodiscard]] QByteArray take(qint64 maxBytes);
    // Lets the connection go: it closes once its other descriptors are closed too.
    void release();

private:
    qintptr m_descriptor = -1;
};
