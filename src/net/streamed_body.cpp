/*
 * Passes bytes from a writer thread to an event-loop reader through a bounded queue. write()
 * blocks on m_space until read() frees room or abandon() releases it. Each change the reader must
 * see posts one queued wake through wakeLocked(). Marks pair a written-byte count with the
 * writer's input count for inputAt().
 */
#include "net/streamed_body.h"

#include <QMetaObject>

StreamedBody::StreamedBody(qsizetype capacity)
    : m_capacity(capacity) {}

void StreamedBody::write(const char* data, qsizetype size) {
    std::unique_lock lock(m_mutex);
    while (size > 0) {
        m_space.wait(lock, [this]() { return m_abandoned || m_buffered < m_capacity; });
        if (m_abandoned) {
            throw Abandoned{};
        }
        // Takes only the free room. With capacity 4 MiB and 3 MiB buffered, a 2 MiB write stores 1
        // MiB now and waits for a read before storing the rest.
        const qsizetype piece = std::min(size, m_capacity - m_buffered);
        m_pieces.emplace_back(data, piece);
        m_buffered += piece;
        m_written += piece;
        data += piece;
        size -= piece;
        wakeLocked();
    }
}

void StreamedBody::markInput(qint64 input) {
    const std::lock_guard lock(m_mutex);
    m_marks.push_back({m_written, input});
}

void StreamedBody::finish() {
    const std::lock_guard lock(m_mutex);
    m_finished = true;
    wakeLocked();
}

void StreamedBody::fail(const QString& why) {
    const std::lock_guard lock(m_mutex);
    m_error = why.isEmpty() ? QStringLiteral("The request body could not be written") : why;
    wakeLocked();
}

void StreamedBody::setWake(QObject* context, std::function<void()> wake) {
    const std::lock_guard lock(m_mutex);
    m_context = context;
    m_wake = std::move(wake);
    m_wakePending = false;
    // A reader that registers after data, the end or a failure already arrived would otherwise
    // never be woken, since those calls only wake an already registered context.
    if (m_context != nullptr && (m_buffered > 0 || m_finished || !m_error.isEmpty())) {
        wakeLocked();
    }
}

QByteArray StreamedBody::read(qsizetype maxSize) {
    const std::lock_guard lock(m_mutex);
    // Clearing the flag first lets the next write post a new wake, so bytes written after this
    // read are not left without one.
    m_wakePending = false;
    QByteArray out;
    while (!m_pieces.empty() && out.size() < maxSize) {
        const QByteArray& front = m_pieces.front();
        const qsizetype piece = std::min(maxSize - out.size(), front.size() - m_front);
        out.append(front.constData() + m_front, piece);
        m_front += piece;
        if (m_front == front.size()) {
            m_pieces.pop_front();
            m_front = 0;
        }
    }
    m_buffered -= out.size();
    if (!out.isEmpty()) {
        m_space.notify_all();
    }
    return out;
}

bool StreamedBody::atEnd() const {
    const std::lock_guard lock(m_mutex);
    return m_finished && m_buffered == 0;
}

QString StreamedBody::error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

qint64 StreamedBody::inputAt(qint64 bodyBytes) {
    const std::lock_guard lock(m_mutex);
    // Marks are in order of position. With marks (100, 40) and (250, 90), 120 bytes sent give 40,
    // and the result stays 40 until 250 are sent.
    while (!m_marks.empty() && m_marks.front().position <= bodyBytes) {
        m_inputRead = m_marks.front().input;
        m_marks.pop_front();
    }
    return m_inputRead;
}

void StreamedBody::abandon() {
    const std::lock_guard lock(m_mutex);
    m_abandoned = true;
    m_context = nullptr;
    m_wake = nullptr;
    m_space.notify_all();
}

// Posts one wake at a time: the reader takes everything there is when it runs.
void StreamedBody::wakeLocked() {
    if (m_context == nullptr || !m_wake || m_wakePending) {
        return;
    }
    m_wakePending = true;
    QMetaObject::invokeMethod(m_context, m_wake, Qt::QueuedConnection);
}
