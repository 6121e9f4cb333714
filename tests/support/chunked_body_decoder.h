#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Takes the chunked framing off a request body as it arrives, in pieces of any size: each piece of chunk
// data goes to `onData` as soon as it is seen, so nothing of the body is held here but a size or trailer
// line.
class ChunkedBodyDecoder {
public:
    using DataSink = std::function<void(const char* data, qsizetype size)>;

    explicit ChunkedBodyDecoder(DataSink onData)
        : m_onData(std::move(onData)) {}

    // Reads from `data` up to the end of the body. Returns how many bytes belong to the body; fewer than
    // `size` only once it ended or broke.
    qsizetype feed(const char* data, qsizetype size);

    [[nodiscard]] bool ended() const { return m_state == State::ended; }
    // Why the framing is broken, empty while it is not.
    [[nodiscard]] const QString& problem() const { return m_problem; }

private:
    enum class State { sizeLine, data, dataEnd, trailer, ended, broken };

    // A whole line (without its CRLF) in the state that reads lines.
    void takeLine(const QByteArray& line);
    void fail(const QString& why);

    DataSink m_onData;
    State m_state = State::sizeLine;
    QByteArray m_line;
    quint64 m_left = 0; // data bytes still to come in the current chunk
    QString m_problem;
};
