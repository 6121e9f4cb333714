#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <limits>
#include <optional>
#include <utility>

// Reads an HTTP/1.1 response as its bytes arrive: the status line, the header fields, then a body framed by
// Content-Length, by the chunked transfer coding, or by the end of the connection. Interim 1xx responses are
// skipped, but their bytes and those of a chunked body's trailer count against a small cap, so a peer cannot
// keep an answer going with them for ever. Anything ambiguous is refused rather than guessed: Content-Length
// values that disagree, Content-Length beside Transfer-Encoding, a switch to another protocol (101). The body
// is never held beyond its limit (its buffer grows no further than the limit either), and a head larger than
// any real one is refused.
class HttpResponseParser {
public:
    enum class State { head, body, done, failed, tooLarge };

    explicit HttpResponseParser(qint64 maxBodyBytes = std::numeric_limits<qint64>::max());

    // The answer is to a HEAD request: its head says what a GET would get, and no body follows.
    void expectNoBody() { m_noBody = true; }

    // Takes the next bytes of the connection; returns the state afterwards. Bytes after a complete response
    // are ignored.
    State feed(QByteArrayView bytes);
    // The connection ended: a body framed by the end of the connection is complete; anything else unfinished
    // fails.
    State end();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool headComplete() const { return m_state != State::head && m_status > 0; }
    [[nodiscard]] int status() const { return m_status; }
    // The value of the first header field of that name (case-insensitive), or an empty array.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] const QList<std::pair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    [[nodiscard]] const QByteArray& body() const { return m_body; }
    // A "100 Continue" came: the service waits for the body of a request that asked whether to send it.
    [[nodiscard]] bool continued() const { return m_continued; }
    // Why the response was refused (for failed and tooLarge).
    [[nodiscard]] const QString& error() const { return m_error; }
    // Whether the connection may carry another request once this answer is done: its body had a length of
    // its own (not the connection's end) and neither side asked to close.
    [[nodiscard]] bool reusable() const;

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    // Interim heads together, and a chunked body's trailer fields together.
    static constexpr qsizetype maxInterimBytes = 16 * 1024;
    static constexpr qsizetype maxTrailerBytes = 16 * 1024;

private:
    enum class Framing { length, chunked, close };
    enum class ChunkState { size, data, dataEnd, trailer };

    bool parseHead();
    // Reads the framing of a final answer's head; false when it failed.
    bool readFraming();
    bool parseBody();
    bool appendBody(QByteArrayView bytes);
    // Moves what the buffer holds of the `m_remaining` bytes still due into the body; nullopt when the body
    // went over its limit, else whether all of them have now arrived.
    std::optional<bool> takeRemaining();
    State fail(const QString& why);

    qint64 m_maxBody;
    State m_state = State::head;
    QByteArray m_buffer; // bytes not consumed yet
    int m_status = 0;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    Framing m_framing = Framing::close;
    qint64 m_remaining = 0; // of the body (length framing) or of the current chunk
    ChunkState m_chunkState = ChunkState::size;
    QByteArray m_body;
    QString m_error;
    qsizetype m_interimBytes = 0;
    qsizetype m_trailerBytes = 0;
    bool m_http10 = false;
    bool m_continued = false;
    bool m_noBody = false;
};
