#pragma once

#include <QtGlobal>

// Per-OS socket settings for uploads.
namespace SocketTuning {

// Keeps at most `bytes` of written data waiting in the kernel's send buffer beyond what is already on its
// way (TCP_NOTSENT_LOWAT on Linux and macOS; nothing elsewhere). The kernel otherwise takes megabytes from
// a fast writer at once and a slow link then drains them with no sign of progress for a long while; with
// this, writes, and so progress, follow what the network really takes. Throughput is not limited: data in
// flight still grows with the link.
void limitUnsentBytes(qintptr socketDescriptor, int bytes);

// Shuts both directions of a connected socket without closing its descriptor, so that a call blocked on it
// in another thread returns with an error (how a connection that stopped answering is given up).
void shutDown(qintptr socketDescriptor);

} // namespace SocketTuning
