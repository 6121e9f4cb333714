/*
 * Both writers hand a request body to the socket in pieces of at most the asked size.
 * LengthBodyWriter reads a device from the position it had at construction, so it may not be moved
 * by others meanwhile. ChunkedBodyWriter wraps each read of a StreamedBody in a chunk frame and
 * records where each frame ends on the wire, so that progress() can map sent wire bytes back to
 * body input.
 */
#include "net/http_body_writer.h"

namespace HttpPost {

LengthBodyWriter::LengthBodyWriter(std::shared_ptr<QIODevice> device)
    : m_device(std::move(device))
    , m_size(m_device->size() - m_device->pos()) {}

QByteArray LengthBodyWriter::framing() const {
    return "Content-Length: " + QByteArray::number(m_size) + "\r\n";
}

QByteArray LengthBodyWriter::next(qsizetype maxSize) {
    if (complete()) {
        return {};
    }
    QByteArray piece = m_device->read(std::min<qint64>(maxSize, m_size - m_given));
    // An empty read before m_size is reached leaves complete() false and sets the error the caller
    // checks.
    if (piece.isEmpty()) {
        m_error = QStringLiteral("Cannot read the request body: ") + m_device->errorString();
    }
    m_given += piece.size();
    return piece;
}

ChunkedBodyWriter::ChunkedBodyWriter(std::shared_ptr<StreamedBody> body, qint64 inputTotal)
    : m_body(std::move(body))
    , m_inputTotal(inputTotal) {}

QByteArray ChunkedBodyWriter::framing() const {
    return "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n";
}

// One chunk of what the body holds now, or the last chunk once it ended.
QByteArray ChunkedBodyWriter::next(qsizetype maxSize) {
    if (m_complete) {
        return {};
    }
    // Room for the size line (up to 16 hex digits) and the CRLF after the data.
    constexpr qsizetype frameBytes = 20;
    // At least one byte is asked for, so a small maxSize (say 10) still yields a frame, larger
    // than maxSize.
    const QByteArray data = m_body->read(std::max<qsizetype>(maxSize - frameBytes, 1));
    QByteArray frame;
    if (!data.isEmpty()) {
        // For example, 300 bytes go as "12c\r\n", the data and "\r\n": 307 wire bytes.
        frame = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
        m_bodyBytes += data.size();
    } else if (m_body->atEnd()) {
        frame = "0\r\n\r\n";
        m_complete = true;
    } else {
        // Nothing ready and not ended: no frame is recorded, and the wake callback says when to
        // ask again.
        return {};
    }
    m_wire += frame.size();
    m_frames.push_back({m_wire, m_bodyBytes});
    return frame;
}

std::pair<qint64, qint64> ChunkedBodyWriter::progress(qint64 wireBytes) {
    // Only frames wholly on the wire count; a partly sent frame adds none of its body bytes.
    while (!m_frames.empty() && m_frames.front().wireEnd <= wireBytes) {
        m_bodySent = m_frames.front().bodyEnd;
        m_frames.pop_front();
    }
    return {std::min(m_body->inputAt(m_bodySent), m_inputTotal), m_inputTotal};
}

void ChunkedBodyWriter::setWake(QObject* context, std::function<void()> wake) {
    m_body->setWake(context, std::move(wake));
}

} // namespace HttpPost
