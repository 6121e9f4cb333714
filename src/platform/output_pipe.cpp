#include "platform/output_pipe.h"

#if defined(Q_OS_UNIX)

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// At most this much is read in one turn of the event loop; the rest waits for the next.
constexpr qsizetype batchLimit = 4 * 1024 * 1024;
constexpr qsizetype readPiece = 256 * 1024;

} // namespace

OutputPipe::OutputPipe(QObject* parent)
    : QObject(parent) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(batchPause);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        if (m_notifier) {
            m_notifier->setEnabled(true);
        }
    });
}

OutputPipe::~OutputPipe() {
    closeWriteEnd();
    closeReadEnd();
}

QString OutputPipe::open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    m_readEnd = ends[0];
    m_writeEnd = ends[1];
    ::fcntl(m_readEnd, F_SETFL, ::fcntl(m_readEnd, F_GETFL) | O_NONBLOCK);
#if defined(F_SETPIPE_SZ)
    // A chatty child writes its output in many small pieces; a larger pipe lets it go on writing while the
    // event loop is busy elsewhere instead of blocking on a full 64 KiB pipe. A refusal is harmless.
    ::fcntl(m_writeEnd, F_SETPIPE_SZ, 1 << 20);
#endif
    m_notifier = std::make_unique<QSocketNotifier>(qintptr(m_readEnd), QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &OutputPipe::readBatch);
    return {};
}

void OutputPipe::startReading() {
    if (m_notifier && !m_pause.isActive()) {
        m_notifier->setEnabled(true);
    }
}

void OutputPipe::closeWriteEnd() {
    if (m_writeEnd >= 0) {
        ::close(m_writeEnd);
        m_writeEnd = -1;
    }
}

QByteArray OutputPipe::drainAndClose() {
    QByteArray bytes = readAvailable(-1);
    closeReadEnd();
    return bytes;
}

void OutputPipe::readBatch() {
    m_notifier->setEnabled(false);
    const QByteArray bytes = readAvailable(batchLimit);
    if (m_ended) {
        closeReadEnd();
    } else {
        m_pause.start();
    }
    if (!bytes.isEmpty()) {
        Q_EMIT bytesRead(bytes);
    }
}

QByteArray OutputPipe::readAvailable(qsizetype limit) {
    QByteArray bytes;
    while (m_readEnd >= 0 && (limit < 0 || bytes.size() < limit)) {
        const qsizetype at = bytes.size();
        bytes.resize(at + readPiece);
        const ssize_t got = ::read(m_readEnd, bytes.data() + at, size_t(readPiece));
        bytes.resize(at + std::max<qsizetype>(got, 0));
        if (got > 0) {
            // A short read emptied the pipe. A batch stops there rather than chase a writer that is still
            // printing: a few bytes a read would cost both sides a system call and a wake-up each.
            if (limit >= 0 && got < readPiece) {
                break;
            }
            continue;
        }
        if (got == 0) {
            m_ended = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            m_ended = true; // nothing more can come from a pipe that fails
        }
        break;
    }
    return bytes;
}

void OutputPipe::closeReadEnd() {
    m_pause.stop();
    m_notifier.reset();
    if (m_readEnd >= 0) {
        ::close(m_readEnd);
        m_readEnd = -1;
    }
}

#endif
