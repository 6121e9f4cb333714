/*
 * Decodes a gzip-compressed CBOR body as it arrives. Each fed piece is inflated into a 256 KiB
 * buffer, and the inflated bytes drive a state machine through one definite map whose unsigned
 * integer keys hold a text string or, under key 7, an array of byte strings. Heads split across
 * buffers are put back together byte by byte. Texts are gathered in memory up to 1 MiB, while each
 * byte string goes straight to a numbered file and is hashed with BLAKE3 on the way. The first
 * recorded problem stops all further work, and finish() turns the final state into an error text
 * or an empty one.
 */
#include "support/streamed_parts_reader.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>
#include <algorithm>
#include <blake3.h>
#include <zlib.h>

namespace {

// A text member longer than this is no domain or key.
constexpr quint64 longestText = 1024 * 1024;
// zlib counts its input in 32 bits.
constexpr qsizetype largestFeed = qsizetype(1) << 30;

// The head of one CBOR item: its major type and its argument (a count, a length or a value).
struct Head {
    // Top three bits of the first byte. The types used here are 0 unsigned integer, 2 byte string,
    // 3 text string, 4 array and 5 map.
    int major = 0;
    quint64 argument = 0;
    // indefinite marks additional info 31 on a string, array or map; isBreak marks the lone byte
    // 0xFF that closes an indefinite item.
    bool indefinite = false;
    bool isBreak = false;
};

// How many bytes a head that starts with `first` takes, the first one included.
qsizetype headLength(unsigned char first) {
    const int info = first & 31;
    // Additional info 24 to 27 means 1, 2, 4 or 8 following bytes: 0x1A (major 0, info 26) gives 1
    // + (1 << 2) = 5 bytes. Every other info value takes the first byte alone, and values 28 to 30
    // are rejected later in takeHead.
    return info >= 24 && info <= 27 ? 1 + (qsizetype(1) << (info - 24)) : 1;
}

} // namespace

// Inflates what arrives and decodes the CBOR from the inflated bytes, one state per place in the map.
class StreamedPartsReader::Decoder {
public:
    explicit Decoder(const QString& folder)
        : m_folder(folder)
        , m_inflated(256 * 1024, Qt::Uninitialized) {
        inflateInit2(&m_stream, 15 + 16); // gzip only
    }
    ~Decoder() { inflateEnd(&m_stream); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Pieces are capped at largestFeed because avail_in is 32 bits. Once the gzip stream has
    // ended, further bytes only set m_trailing, which finish reports.
    void feed(const char* data, qsizetype size) {
        while (size > 0 && m_problem.isEmpty()) {
            if (m_gzipEnded) {
                m_trailing = true;
                return;
            }
            const qsizetype piece = std::min(size, largestFeed);
            inflatePiece(data, piece);
            data += piece;
            size -= piece;
        }
    }

    // If the gzip stream is unfinished but the CBOR item is complete, the gzip trailer is missing,
    // so the body is still reported as not exactly one item in one stream.
    QString finish() {
        if (!m_problem.isEmpty()) {
            return m_problem;
        }
        if (!m_gzipEnded) {
            return m_state == State::done ? oneItemOnly()
                                          : broken(QStringLiteral("the body ends inside the gzip stream"));
        }
        if (m_state != State::done) {
            return broken(QStringLiteral("the gzip stream ended inside the CBOR item"));
        }
        return m_trailing ? oneItemOnly() : QString();
    }

    StreamedParts parts;

private:
    enum class State { mapHead, keyHead, valueHead, itemHead, partBody, textBody, done };

    static QString oneItemOnly() { return QStringLiteral("not exactly one CBOR item in one gzip stream"); }

    // What was being read when the body broke, then why.
    [[nodiscard]] QString broken(const QString& why) const {
        QString what;
        switch (m_state) {
        case State::mapHead:
            what = QStringLiteral("the request is not a definite CBOR map");
            break;
        case State::keyHead:
            what = QStringLiteral("a key is not an unsigned integer");
            break;
        case State::valueHead:
            what = QStringLiteral("key %1 has no value").arg(m_key);
            break;
        case State::itemHead:
            what = QStringLiteral("key 7 holds an item that is not a definite byte string");
            break;
        case State::partBody:
            what = QStringLiteral("a part could not be read");
            break;
        case State::textBody:
            what = QStringLiteral("key %1 holds an unreadable text").arg(m_key);
            break;
        case State::done:
            return why;
        }
        return why.isEmpty() ? what : what + QStringLiteral(": ") + why;
    }
    // Only the first problem is kept, so faults that follow from it cannot hide their cause.
    void fail(const QString& why) {
        if (m_problem.isEmpty()) {
            m_problem = why;
        }
    }

    // The output buffer is reused on each round, and the loop goes on while input remains or the
    // buffer came back full, since then more output may be pending. Input that inflate has not
    // taken stays in m_stream until the next feed.
    void inflatePiece(const char* data, qsizetype size) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_stream.avail_in = static_cast<uInt>(size);
        // Until the input is used up and no inflated output is left pending.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(m_inflated.data());
            m_stream.avail_out = static_cast<uInt>(m_inflated.size());
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const auto produced = static_cast<qsizetype>(m_inflated.size() - m_stream.avail_out);
            // What was inflated before a fault is decoded first, so that the fault is told where it was met.
            decode(m_inflated.constData(), produced);
            // Z_BUF_ERROR only means no progress could be made with this input, so it is not
            // treated as a fault.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                fail(broken(QStringLiteral("not one complete gzip stream (%1)").arg(result)));
                return;
            }
            if (result == Z_STREAM_END) {
                m_gzipEnded = true;
                // Input left over after the gzip end means bytes followed the stream.
                m_trailing = m_stream.avail_in > 0;
                return;
            }
            if (result == Z_BUF_ERROR && produced == 0) {
                return; // no progress possible without more input
            }
        } while (m_problem.isEmpty() && (m_stream.avail_in > 0 || m_stream.avail_out == 0));
    }

    // Each branch reports how many bytes it took, and the loop moves past them. Any byte that
    // arrives after the map is complete is a second item and fails.
    void decode(const char* data, qsizetype size) {
        while (size > 0 && m_problem.isEmpty()) {
            qsizetype used = 0;
            if (m_state == State::done) {
                fail(oneItemOnly());
                return;
            }
            if (m_state == State::partBody) {
                used = static_cast<qsizetype>(std::min<quint64>(m_left, static_cast<quint64>(size)));
                writePart(data, used);
            } else if (m_state == State::textBody) {
                used = static_cast<qsizetype>(std::min<quint64>(m_left, static_cast<quint64>(size)));
                m_text.append(data, used);
                m_left -= static_cast<quint64>(used);
                if (m_left == 0) {
                    endText();
                }
            } else {
                used = takeHeadBytes(data, size);
            }
            data += used;
            size -= used;
        }
    }

    // Collects the bytes of a head, which may arrive split; decodes it once whole.
    qsizetype takeHeadBytes(const char* data, qsizetype size) {
        if (m_head.isEmpty()) {
            m_head.append(data[0]);
            data += 1;
            size -= 1;
            const qsizetype want = headLength(static_cast<unsigned char>(m_head[0])) - 1;
            const qsizetype used = std::min(want, size);
            m_head.append(data, used);
            if (m_head.size() == want + 1) {
                takeHead();
            }
            return used + 1;
        }
        const qsizetype want = headLength(static_cast<unsigned char>(m_head[0])) - m_head.size();
        const qsizetype used = std::min(want, size);
        m_head.append(data, used);
        if (used == want) {
            takeHead();
        }
        return used;
    }

    // 0xFF is major 7 with info 31, so it is checked before the info cases. Info 31 is accepted
    // only for majors 2 to 5, and any other head fails as malformed.
    void takeHead() {
        const auto first = static_cast<unsigned char>(m_head[0]);
        Head head;
        head.major = first >> 5;
        const int info = first & 31;
        if (first == 0xFF) {
            head.isBreak = true;
        } else if (info < 24) {
            head.argument = static_cast<quint64>(info);
        } else if (info <= 27) {
            // The argument is read big-endian: 0x19 0x01 0x00 gives 256.
            for (qsizetype i = 1; i < m_head.size(); ++i) {
                head.argument = (head.argument << 8) | static_cast<unsigned char>(m_head[i]);
            }
        } else if (info == 31 && head.major >= 2 && head.major <= 5) {
            head.indefinite = true;
        } else {
            fail(broken(QStringLiteral("malformed CBOR head 0x%1").arg(first, 2, 16, QLatin1Char('0'))));
            return;
        }
        // The head is cleared before dispatch so that the next byte starts a new head.
        m_head.clear();
        onHead(head);
    }

    // A map with a count of 0 is complete at once. Keys are appended to keyOrder even when
    // repeated, while texts keeps only the last value under a repeated key.
    void onHead(const Head& head) {
        switch (m_state) {
        case State::mapHead:
            if (head.major != 5 || head.indefinite) {
                fail(broken({}));
                return;
            }
            m_entriesLeft = head.argument;
            m_state = m_entriesLeft > 0 ? State::keyHead : State::done;
            return;
        case State::keyHead:
            if (head.major != 0 || head.isBreak) {
                fail(broken({}));
                return;
            }
            m_key = static_cast<qint64>(head.argument);
            parts.keyOrder.append(m_key);
            m_state = State::valueHead;
            return;
        case State::valueHead:
            onValueHead(head);
            return;
        case State::itemHead:
            // A break is accepted here only when the array under key 7 has no length. Otherwise
            // each item must be a definite byte string.
            if (head.isBreak && m_indefinite) {
                endEntry();
            } else if (head.major != 2 || head.indefinite || head.isBreak) {
                fail(broken({}));
            } else {
                startPart(head.argument);
            }
            return;
        default:
            return;
        }
    }

    // Key 7 takes a definite or indefinite array, and an empty definite array ends the entry at
    // once. Every other key must hold a definite text string.
    void onValueHead(const Head& head) {
        if (m_key == 7) {
            if (head.major != 4 || head.isBreak) {
                fail(QStringLiteral("key 7 is not an array"));
                return;
            }
            m_indefinite = head.indefinite;
            m_itemsLeft = head.argument;
            if (!m_indefinite && m_itemsLeft == 0) {
                endEntry();
            } else {
                m_state = State::itemHead;
            }
            return;
        }
        if (head.major != 3 || head.indefinite || head.isBreak) {
            fail(QStringLiteral("key %1 holds an unexpected item").arg(m_key));
            return;
        }
        // The state changes before the length check so that broken() names the key in its message.
        m_state = State::textBody;
        // 1,048,576 bytes pass and 1,048,577 fail, so no oversized text is ever buffered.
        if (head.argument > longestText) {
            fail(broken(QStringLiteral("a text member of %1 bytes").arg(head.argument)));
            return;
        }
        m_left = head.argument;
        m_text.clear();
        if (m_left == 0) {
            endText();
        }
    }

    // The gathered bytes are decoded in one go, and any invalid UTF-8 fails the body instead of
    // being replaced.
    void endText() {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(m_text);
        if (utf8.hasError()) {
            fail(broken(QStringLiteral("a text member that is not UTF-8")));
            return;
        }
        parts.texts.insert(m_key, text);
        endEntry();
    }

    // Files are named by the number of parts already received ("0", "1", …). A zero-length part
    // ends at once, leaving an empty file and the hash of no input.
    void startPart(quint64 length) {
        m_state = State::partBody;
        m_file.setFileName(QDir(m_folder).filePath(QString::number(parts.received.size())));
        if (!m_file.open(QIODevice::WriteOnly)) {
            fail(broken(QStringLiteral("cannot write ") + m_file.fileName()));
            return;
        }
        blake3_hasher_init(&m_hasher);
        m_left = length;
        if (m_left == 0) {
            endPart();
        }
    }

    // Each chunk is hashed before it is written, and m_left drops only after a full write.
    void writePart(const char* data, qsizetype size) {
        blake3_hasher_update(&m_hasher, data, static_cast<size_t>(size));
        if (m_file.write(data, size) != size) {
            fail(broken(QStringLiteral("cannot write ") + m_file.fileName()));
            return;
        }
        m_left -= static_cast<quint64>(size);
        if (m_left == 0) {
            endPart();
        }
    }

    // The 32-byte BLAKE3 digest becomes 64 hex characters. A definite array ends after its last
    // counted item, while an indefinite one goes back to wait for another item or a break.
    void endPart() {
        QByteArray hash(BLAKE3_OUT_LEN, Qt::Uninitialized);
        blake3_hasher_finalize(&m_hasher, reinterpret_cast<uint8_t*>(hash.data()), BLAKE3_OUT_LEN);
        m_file.close();
        parts.received.append({QString::fromLatin1(hash.toHex()), m_file.fileName()});
        if (!m_indefinite && --m_itemsLeft == 0) {
            endEntry();
        } else {
            m_state = State::itemHead;
        }
    }

    // For a map of 3 entries, the third call brings m_entriesLeft to 0 and the state to done.
    void endEntry() { m_state = --m_entriesLeft > 0 ? State::keyHead : State::done; }

    QString m_folder;
    z_stream m_stream{};
    QByteArray m_inflated;
    bool m_gzipEnded = false;
    bool m_trailing = false; // bytes came after the gzip stream
    QString m_problem;

    State m_state = State::mapHead;
    QByteArray m_head;
    quint64 m_entriesLeft = 0;
    qint64 m_key = 0;
    bool m_indefinite = false; // the part array's length
    quint64 m_itemsLeft = 0;
    quint64 m_left = 0; // bytes of the current part or text still to come
    QByteArray m_text;
    QFile m_file;
    blake3_hasher m_hasher{};
};

StreamedPartsReader::StreamedPartsReader(const QString& folder)
    : m_decoder(std::make_unique<Decoder>(folder)) {}

StreamedPartsReader::~StreamedPartsReader() = default;

void StreamedPartsReader::feed(const char* data, qsizetype size) {
    m_decoder->feed(data, size);
}

QString StreamedPartsReader::finish() {
    return m_decoder->finish();
}

const StreamedParts& StreamedPartsReader::parts() const {
    return m_decoder->parts;
}

// The whole body goes in as a single feed. Parts are copied out even when a problem is returned,
// so anything decoded before the fault is still visible.
QString readStreamedParts(const QByteArray& body, const QString& folder, StreamedParts* parts) {
    StreamedPartsReader reader(folder);
    reader.feed(body.constData(), body.size());
    const QString problem = reader.finish();
    *parts = reader.parts();
    return problem;
}
