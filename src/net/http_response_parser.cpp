/*
 * Parses a response through a buffer and a state machine. feed appends the bytes, parseHead takes
 * heads until a final one whose framing readFraming sets, and parseBody consumes the body by that
 * framing until it is done. fail and the tooLarge paths clear the buffer, and feed ignores input
 * once the state is neither head nor body, so nothing is parsed after the answer ends. end settles
 * a body framed by the connection or fails an unfinished one, and header, body and reusable read
 * the outcome.
 */
#include "net/http_response_parser.h"

#include "utils/data_size.h"

#include <algorithm>
#include <optional>

namespace {

const QByteArray lineEnd = QByteArrayLiteral("\r\n");

// A decimal or hexadecimal count made of digits only; -1 for anything else or a value too large to hold.
qint64 parseCount(QByteArrayView text, int base) {
    // Only digits are accepted: a sign, inner white space or a 0x prefix gives -1, so callers trim
    // first. The test before each step keeps value * base + digit inside qint64.
    if (text.isEmpty() || text.size() > 16) {
        return -1;
    }
    qint64 value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        if (value > (std::numeric_limits<qint64>::max() - digit) / base) {
            return -1;
        }
        value = value * base + digit;
    }
    return value;
}

} // namespace

HttpResponseParser::HttpResponseParser(qint64 maxBodyBytes)
    : m_maxBody(maxBodyBytes) {}

HttpResponseParser::State HttpResponseParser::fail(const QString& why) {
    m_error = why;
    m_state = State::failed;
    m_buffer.clear();
    return m_state;
}

QByteArray HttpResponseParser::header(QByteArrayView name) const {
    for (const auto& [key, value] : m_headers) {
        if (name.compare(key, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

HttpResponseParser::State HttpResponseParser::feed(QByteArrayView bytes) {
    // Once the state is done, failed or tooLarge, later bytes are neither buffered nor parsed.
    if (m_state != State::head && m_state != State::body) {
        return m_state;
    }
    m_buffer.append(bytes);
    // One call's bytes can hold an interim head and the final one, or a head and its body, so each
    // loop runs until its step makes no progress. The body loop runs only if the head loop left
    // State::head for State::body.
    while (m_state == State::head && parseHead()) {
    }
    while (m_state == State::body && parseBody()) {
    }
    return m_state;
}

HttpResponseParser::State HttpResponseParser::end() {
    // Only a body framed by the connection's end completes here; an open length or chunked body,
    // or an unfinished head, fails.
    if (m_state == State::body && m_framing == Framing::close) {
        m_state = State::done;
    } else if (m_state == State::head || m_state == State::body) {
        fail(QStringLiteral("Connection closed before the answer was complete"));
    }
    return m_state;
}

// One complete head (status line and fields) from the buffer; true when one was taken (an interim one, or the
// answer's own), false when more bytes are needed or it failed.
bool HttpResponseParser::parseHead() {
    // The head ends at the blank line. Until it arrives, a buffer past maxHeadBytes fails at once
    // rather than waiting for more.
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (m_buffer.size() > maxHeadBytes) {
            fail(QStringLiteral("The answer's header is larger than ") + DataSize::limitText(maxHeadBytes));
        }
        return false;
    }
    if (headEnd > maxHeadBytes) {
        fail(QStringLiteral("The answer's header is larger than ") + DataSize::limitText(maxHeadBytes));
        return false;
    }
    // The split is on LF only, so each line keeps its CR until trimmed. The head and its four-byte
    // end leave the buffer, and any body bytes behind them stay.
    const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
    m_buffer.remove(0, headEnd + 4);

    // "HTTP/1.1 200 OK"
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    // The status must be exactly three characters after the version: "HTTP/1.1 404 Not Found"
    // gives parts[1] = "404". parseCount then rejects non-digits, and the range check rejects
    // values under 100.
    if (parts.size() < 2 || (parts[0] != "HTTP/1.1" && parts[0] != "HTTP/1.0") || parts[1].size() != 3) {
        fail(QStringLiteral("Not an HTTP answer"));
        return false;
    }
    const qint64 status = parseCount(parts[1], 10);
    if (status < 100 || status > 999) {
        fail(QStringLiteral("Not an HTTP answer"));
        return false;
    }
    // Cleared for each head, so an interim answer's fields do not survive into the final answer's.
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& raw = lines[i];
        const qsizetype colon = raw.indexOf(':');
        // A folded line (leading white space) or white space before the colon could be read two ways.
        if (colon <= 0 || raw.startsWith(' ') || raw.startsWith('\t') || raw[colon - 1] == ' ' ||
            raw[colon - 1] == '\t') {
            fail(QStringLiteral("A malformed header field in the answer"));
            return false;
        }
        m_headers.append({raw.left(colon), raw.mid(colon + 1).trimmed()});
    }
    if (status == 101) {
        fail(QStringLiteral("The service switched to another protocol (101)"));
        return false;
    }
    // An interim head returns true so feed looks for the next head. Every 1xx head adds its size
    // to the shared cap: a 30-byte head plus its four-byte end counts 34.
    if (status < 200) {
        // An interim answer (100 Continue): the real one follows.
        m_continued = m_continued || status == 100;
        m_interimBytes += headEnd + 4;
        if (m_interimBytes > maxInterimBytes) {
            fail(QStringLiteral("Interim answers past ") + DataSize::limitText(maxInterimBytes));
            return false;
        }
        return true;
    }
    m_status = int(status);
    // Kept for reusable: an HTTP/1.0 answer never lets the connection carry another request.
    m_http10 = parts[0] == "HTTP/1.0";
    return readFraming();
}

bool HttpResponseParser::readFraming() {
    // Every Content-Length value, in every field of that name and every comma-separated item: identical
    // repeats are harmless, different ones leave the body's end ambiguous.
    std::optional<qint64> declared;
    // "Content-Length: 5, 5" reads as 5. "5, 6" fails, and so do two fields of 5 and 6.
    for (const auto& [key, value] : m_headers) {
        if (QByteArrayView("Content-Length").compare(key, Qt::CaseInsensitive) != 0) {
            continue;
        }
        for (const QByteArray& item : value.split(',')) {
            const qint64 length = parseCount(item.trimmed(), 10);
            if (length < 0) {
                fail(QStringLiteral("An invalid Content-Length in the answer"));
                return false;
            }
            if (declared && *declared != length) {
                fail(QStringLiteral("Conflicting Content-Length values in the answer"));
                return false;
            }
            declared = length;
        }
    }
    const QByteArray transfer = header("Transfer-Encoding").toLower();
    // Having both headers fails even when each one is well-formed.
    if (!transfer.isEmpty() && declared) {
        fail(QStringLiteral("Both Content-Length and Transfer-Encoding in the answer"));
        return false;
    }
    // This check follows the framing checks, so a HEAD, 204 or 304 answer with bad framing still
    // fails. Otherwise such an answer ends here with length framing, which keeps the connection
    // reusable.
    if (m_noBody || m_status == 204 || m_status == 304) {
        m_framing = Framing::length; // no body, by definition: the connection can go on
        m_remaining = 0;
        m_state = State::done;
        return true;
    }
    if (!transfer.isEmpty()) {
        // Only the last coding decides: "gzip, chunked" is chunked, while "chunked, gzip" falls
        // back to reading until the connection closes.
        m_framing = transfer.split(',').last().trimmed() == "chunked" ? Framing::chunked : Framing::close;
        m_chunkState = ChunkState::size;
    } else if (declared) {
        // A declared length over the limit is refused before any body byte arrives. Returning true
        // leaves feed's body loop idle, because the state is no longer body.
        if (*declared > m_maxBody) {
            m_state = State::tooLarge;
            m_buffer.clear();
            return true;
        }
        m_framing = Framing::length;
        m_remaining = *declared;
    } else {
        m_framing = Framing::close;
    }
    m_state = State::body;
    // A Content-Length of 0 completes the answer at once.
    if (m_framing == Framing::length && m_remaining == 0) {
        m_state = State::done;
    }
    return true;
}

bool HttpResponseParser::reusable() const {
    if (m_state != State::done || m_framing == Framing::close || m_http10) {
        return false;
    }
    // Options are matched after lowercasing and splitting on commas, so "keep-alive, Close"
    // refuses reuse.
    for (const QByteArray& option : header("Connection").toLower().split(',')) {
        if (option.trimmed() == "close") {
            return false;
        }
    }
    return true;
}

bool HttpResponseParser::appendBody(QByteArrayView bytes) {
    // The limit covers the whole body, all chunks together, and an append that would pass it is
    // refused rather than truncated.
    if (m_body.size() + bytes.size() > m_maxBody) {
        m_state = State::tooLarge;
        m_buffer.clear();
        return false;
    }
    // Grown by doubling as usual, but never past the limit: a body near it costs about the limit.
    const qint64 needed = m_body.size() + bytes.size();
    // Take a body of size and capacity 40, 10 more bytes and a limit of 50: this reserves
    // min(max(50, 80), 50) = 50, not 80.
    if (needed > m_body.capacity()) {
        m_body.reserve(
            qsizetype(std::min(std::max<qint64>(needed, qint64(m_body.capacity()) * 2), m_maxBody)));
    }
    m_body.append(bytes);
    return true;
}

std::optional<bool> HttpResponseParser::takeRemaining() {
    // No more than is due is taken, so bytes past this body or chunk stay in the buffer for the
    // next chunk line.
    const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
    if (!appendBody(QByteArrayView(m_buffer).first(take))) {
        return std::nullopt;
    }
    m_buffer.remove(0, take);
    m_remaining -= take;
    return m_remaining == 0;
}

// Consumes what it can of the body; true when it made progress and may continue.
bool HttpResponseParser::parseBody() {
    if (m_buffer.isEmpty()) {
        return false;
    }
    switch (m_framing) {
    case Framing::close:
        // Everything buffered is body until the connection ends. An append over the limit sets
        // tooLarge, and feed's loop sees that state.
        appendBody(m_buffer);
        m_buffer.clear();
        return false;
    case Framing::length:
        // nullopt (over the limit) reads as not done, which leaves the tooLarge that appendBody
        // set.
        if (takeRemaining().value_or(false)) {
            m_state = State::done;
        }
        return false;
    case Framing::chunked:
        break;
    }
    switch (m_chunkState) {
    case ChunkState::size: {
        const qsizetype lineLength = m_buffer.indexOf(lineEnd);
        if (lineLength < 0) {
            // A size line that still has no CRLF after 1024 bytes fails.
            if (m_buffer.size() > 1024) {
                fail(QStringLiteral("A malformed chunk in the answer"));
            }
            return false;
        }
        QByteArray sizeText = m_buffer.left(lineLength);
        m_buffer.remove(0, lineLength + 2);
        // Chunk extensions after ';' are dropped: "1a;x=y" is a chunk of 26 bytes.
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0) {
            sizeText.truncate(extension);
        }
        const qint64 size = parseCount(sizeText.trimmed(), 16);
        if (size < 0) {
            fail(QStringLiteral("A malformed chunk in the answer"));
            return false;
        }
        // This compares against the room left rather than adding size to the body, so a huge size
        // cannot overflow the sum.
        if (size > m_maxBody - m_body.size()) {
            m_state = State::tooLarge;
            m_buffer.clear();
            return false;
        }
        m_remaining = size;
        // A zero-size chunk ends the data, and the trailer fields follow.
        m_chunkState = size == 0 ? ChunkState::trailer : ChunkState::data;
        return true;
    }
    case ChunkState::data: {
        const std::optional<bool> complete = takeRemaining();
        // nullopt means appendBody already set tooLarge, so parsing stops.
        if (!complete) {
            return false;
        }
        if (*complete) {
            m_chunkState = ChunkState::dataEnd;
        }
        return true;
    }
    case ChunkState::dataEnd:
        if (m_buffer.size() < 2) {
            return false;
        }
        // Each chunk's data ends with its own CRLF; any other byte there fails.
        if (!m_buffer.startsWith(lineEnd)) {
            fail(QStringLiteral("A malformed chunk in the answer"));
            return false;
        }
        m_buffer.remove(0, 2);
        m_chunkState = ChunkState::size;
        return true;
    case ChunkState::trailer: {
        const qsizetype lineLength = m_buffer.indexOf(lineEnd);
        if (lineLength < 0) {
            // An unfinished trailer line is held only while the trailer so far stays within
            // maxTrailerBytes.
            if (m_trailerBytes + m_buffer.size() > maxTrailerBytes) {
                fail(QStringLiteral("A trailer past ") + DataSize::limitText(maxTrailerBytes));
            }
            return false;
        }
        m_buffer.remove(0, lineLength + 2);
        // The empty line ends the trailer and the whole answer.
        if (lineLength == 0) {
            m_state = State::done;
            return false;
        }
        m_trailerBytes += lineLength + 2;
        if (m_trailerBytes > maxTrailerBytes) {
            fail(QStringLiteral("A trailer past ") + DataSize::limitText(maxTrailerBytes));
            return false;
        }
        return true; // a trailer field, ignored
    }
    }
    return false;
}
