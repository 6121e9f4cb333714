/*
 * Decodes an HTTP chunked body as it arrives: feed() passes chunk data straight to the data
 * callback and gathers framing lines that takeLine() reads by state. The state goes from size line
 * to data to the CRLF after the data and back, until a zero size leads to trailer lines and then
 * to ended. Any framing error goes through fail(), which sets broken and keeps the reason. Once
 * ended or broken, feed() consumes nothing more.
 */
#include "support/chunked_body_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// A size or trailer line longer than this is no framing a client sends.
constexpr qsizetype longestLine = 4096;

} // namespace

// Returns how many bytes it consumed. This is less than size when the body ends or breaks partway,
// so bytes past the body stay with the caller. A line cut off at the end of data waits in m_line
// for the next call.
qsizetype ChunkedBodyDecoder::feed(const char* data, qsizetype size) {
    qsizetype at = 0;
    while (at < size && m_state != State::ended && m_state != State::broken) {
        if (m_state == State::data) {
            // For example, with 10 bytes of the chunk left and 4 bytes given, the piece is 4 and 6
            // are left for the next call.
            const auto piece =
                static_cast<qsizetype>(std::min<quint64>(m_left, static_cast<quint64>(size - at)));
            m_onData(data + at, piece);
            at += piece;
            m_left -= static_cast<quint64>(piece);
            if (m_left == 0) {
                m_state = State::dataEnd;
            }
            continue;
        }
        // The other states read lines: a size line, the CRLF after a chunk's data, trailer lines.
        const char* newline =
            static_cast<const char*>(std::memchr(data + at, '\n', static_cast<size_t>(size - at)));
        const qsizetype end = newline != nullptr ? newline - data : size;
        m_line.append(data + at, end - at);
        at = newline != nullptr ? end + 1 : size;
        // Checked before looking for the newline, so a line that never ends cannot grow across
        // calls without a bound.
        if (m_line.size() > longestLine) {
            fail(QStringLiteral("a line of the chunked framing is longer than %1 bytes").arg(longestLine));
            break;
        }
        if (newline == nullptr) {
            break;
        }
        if (!m_line.endsWith('\r')) {
            fail(QStringLiteral("a line of the chunked framing does not end in CRLF"));
            break;
        }
        m_line.chop(1);
        const QByteArray line = std::exchange(m_line, QByteArray());
        takeLine(line);
    }
    return at;
}

void ChunkedBodyDecoder::takeLine(const QByteArray& line) {
    switch (m_state) {
    case State::sizeLine: {
        // Hexadecimal digits, then optional extensions after ';', which carry nothing this service reads.
        const qsizetype extensions = line.indexOf(';');
        const QByteArray digits = (extensions < 0 ? line : line.left(extensions)).trimmed();
        // At most 15 hex digits keeps the size below 2^60, so toULongLong cannot overflow.
        bool ok = !digits.isEmpty() && digits.size() <= 15;
        for (const char c : digits) {
            ok = ok && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (!ok) {
            fail(QStringLiteral("a chunk size line is not a hexadecimal size: \"%1\"")
                     .arg(QString::fromLatin1(line.left(64))));
            return;
        }
        m_left = digits.toULongLong(nullptr, 16);
        m_state = m_left == 0 ? State::trailer : State::data;
        return;
    }
    case State::dataEnd:
        // Any bytes before this CRLF mean the chunk held more data than its size line said.
        if (!line.isEmpty()) {
            fail(QStringLiteral("a chunk's data runs past its size"));
            return;
        }
        m_state = State::sizeLine;
        return;
    case State::trailer:
        // Trailer fields are ignored; the empty line ends the body.
        if (line.isEmpty()) {
            m_state = State::ended;
        }
        return;
    default:
        return;
    }
}

void ChunkedBodyDecoder::fail(const QString& why) {
    m_state = State::broken;
    m_problem = why;
}
