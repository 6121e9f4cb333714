#pragma once

#include <QByteArray>
#include <QString>

// Decodes a byte stream as UTF-8 piece by piece. A character split between two pieces is held back and
// delivered whole with the next one; bytes that can never be part of valid UTF-8 are dropped, with no
// replacement character (process output must not grow "?" marks for a stray byte).
class Utf8StreamDecoder {
public:
    // The text of `bytes` together with whatever was held back from earlier pieces.
    [[nodiscard]] QString decode(const QByteArray& bytes);
    // Ends the stream: an incomplete character at the end is invalid and dropped.
    void reset() { m_pending.clear(); }
    [[nodiscard]] bool hasPending() const { return !m_pending.isEmpty(); }

private:
    QByteArray m_pending;
};
