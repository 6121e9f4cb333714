#include "support/streamed_parts_reader.h"

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>
#include <blake3.h>
#include <optional>
#include <zlib.h>

namespace {

// A gzip body inflated as it is read.
class Inflater {
public:
    explicit Inflater(const QByteArray& compressed)
        : m_input(compressed) {
        inflateInit2(&m_stream, 15 + 16);
    }
    ~Inflater() { inflateEnd(&m_stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills `data` with exactly `size` inflated bytes; false when the stream ends first or is broken.
    bool read(char* data, qint64 size) {
        m_stream.next_out = reinterpret_cast<Bytef*>(data);
        while (size > 0) {
            if (m_ended) {
                m_problem = QStringLiteral("the gzip stream ended inside the CBOR item");
                return false;
            }
            const auto piece = static_cast<uInt>(std::min<qint64>(size, 1 << 30));
            m_stream.avail_out = piece;
            while (m_stream.avail_out > 0 && !m_ended) {
                if (m_stream.avail_in == 0 && !refill()) {
                    m_problem = QStringLiteral("the body ends inside the gzip stream");
                    return false;
                }
                const int result = inflate(&m_stream, Z_NO_FLUSH);
                if (result == Z_STREAM_END) {
                    m_ended = true;
                } else if (result != Z_OK) {
                    m_problem = QStringLiteral("not one complete gzip stream (%1)").arg(result);
                    return false;
                }
            }
            size -= piece - m_stream.avail_out;
        }
        return true;
    }

    // The CBOR item ended where the gzip stream did, and the gzip stream where the body did.
    bool endsHere() {
        char extra = 0;
        while (!m_ended) {
            if (m_stream.avail_in == 0 && !refill()) {
                return false;
            }
            m_stream.next_out = reinterpret_cast<Bytef*>(&extra);
            m_stream.avail_out = 1;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (m_stream.avail_out == 0 || (result != Z_OK && result != Z_STREAM_END)) {
                return false; // more data after the item, or a broken stream
            }
            m_ended = result == Z_STREAM_END;
        }
        return m_stream.avail_in == 0 && m_fed == m_input.size();
    }

    [[nodiscard]] const QString& problem() const { return m_problem; }

private:
    // Feeds the next piece of the body (zlib counts in 32 bits); false when it is all fed.
    bool refill() {
        if (m_fed == m_input.size()) {
            return false;
        }
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m_input.constData() + m_fed));
        m_stream.avail_in = static_cast<uInt>(std::min<qsizetype>(m_input.size() - m_fed, 1 << 30));
        m_fed += m_stream.avail_in;
        return true;
    }

    QByteArray m_input;
    z_stream m_stream{};
    qsizetype m_fed = 0;
    bool m_ended = false;
    QString m_problem;
};

// The head of one CBOR item: its major type and its argument (a count, a length or a value).
struct Head {
    int major = 0;
    quint64 argument = 0;
    bool indefinite = false;
    bool isBreak = false;
};

class Puller {
public:
    explicit Puller(Inflater& in)
        : m_in(in) {}

    std::optional<Head> head() {
        unsigned char first = 0;
        if (!m_in.read(reinterpret_cast<char*>(&first), 1)) {
            return std::nullopt;
        }
        Head head;
        head.major = first >> 5;
        const int info = first & 31;
        if (first == 0xFF) {
            head.isBreak = true;
        } else if (info < 24) {
            head.argument = static_cast<quint64>(info);
        } else if (info <= 27) {
            const int length = 1 << (info - 24);
            unsigned char bytes[8] = {};
            if (!m_in.read(reinterpret_cast<char*>(bytes), length)) {
                return std::nullopt;
            }
            for (int i = 0; i < length; ++i) {
                head.argument = (head.argument << 8) | bytes[i];
            }
        } else if (info == 31 && (head.major == 2 || head.major == 3 || head.major == 4 || head.major == 5)) {
            head.indefinite = true;
        } else {
            m_problem = QStringLiteral("malformed CBOR head 0x%1").arg(first, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
        return head;
    }

    // A definite text string's contents.
    std::optional<QString> text(quint64 length) {
        if (length > 1024 * 1024) {
            m_problem = QStringLiteral("a text member of %1 bytes").arg(length);
            return std::nullopt;
        }
        QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
        if (!m_in.read(bytes.data(), bytes.size())) {
            return std::nullopt;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (utf8.hasError()) {
            m_problem = QStringLiteral("a text member that is not UTF-8");
            return std::nullopt;
        }
        return text;
    }

    // A definite byte string's contents, written to `path` in pieces; returns its hash text.
    std::optional<QString> bytesToFile(quint64 length, const QString& path) {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly)) {
            m_problem = QStringLiteral("cannot write ") + path;
            return std::nullopt;
        }
        blake3_hasher hasher;
        blake3_hasher_init(&hasher);
        QByteArray buffer(static_cast<qsizetype>(std::min<quint64>(length, 1 << 20)), Qt::Uninitialized);
        quint64 left = length;
        while (left > 0) {
            const auto piece = static_cast<qint64>(std::min<quint64>(left, static_cast<quint64>(buffer.size())));
            if (!m_in.read(buffer.data(), piece)) {
                return std::nullopt;
            }
            blake3_hasher_update(&hasher, buffer.constData(), static_cast<size_t>(piece));
            if (out.write(buffer.constData(), piece) != piece) {
                m_problem = QStringLiteral("cannot write ") + path;
                return std::nullopt;
            }
            left -= static_cast<quint64>(piece);
        }
        QByteArray hash(BLAKE3_OUT_LEN, Qt::Uninitialized);
        blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(hash.data()), BLAKE3_OUT_LEN);
        return QString::fromLatin1(hash.toHex());
    }

    [[nodiscard]] QString problem() const { return m_problem.isEmpty() ? m_in.problem() : m_problem; }

private:
    Inflater& m_in;
    QString m_problem;
};

} // namespace

QString readStreamedParts(const QByteArray& body, const QString& folder, StreamedParts* parts) {
    Inflater in(body);
    Puller cbor(in);
    const auto broken = [&cbor](const QString& what) {
        const QString why = cbor.problem();
        return why.isEmpty() ? what : what + QStringLiteral(": ") + why;
    };
    const std::optional<Head> map = cbor.head();
    if (!map || map->major != 5 || map->indefinite) {
        return broken(QStringLiteral("the request is not a definite CBOR map"));
    }
    for (quint64 entry = 0; entry < map->argument; ++entry) {
        const std::optional<Head> key = cbor.head();
        if (!key || key->major != 0) {
            return broken(QStringLiteral("a key is not an unsigned integer"));
        }
        parts->keyOrder.append(static_cast<qint64>(key->argument));
        const std::optional<Head> value = cbor.head();
        if (!value) {
            return broken(QStringLiteral("key %1 has no value").arg(key->argument));
        }
        if (key->argument == 7) {
            if (value->major != 4) {
                return QStringLiteral("key 7 is not an array");
            }
            for (quint64 item = 0; value->indefinite || item < value->argument; ++item) {
                const std::optional<Head> part = cbor.head();
                if (part && part->isBreak && value->indefinite) {
                    break;
                }
                if (!part || part->major != 2 || part->indefinite) {
                    return broken(QStringLiteral("key 7 holds an item that is not a definite byte string"));
                }
                const QString file = QDir(folder).filePath(QString::number(parts->received.size()));
                const std::optional<QString> hash = cbor.bytesToFile(part->argument, file);
                if (!hash) {
                    return broken(QStringLiteral("a part could not be read"));
                }
                parts->received.append({*hash, file});
            }
        } else if (value->major == 3 && !value->indefinite) {
            const std::optional<QString> text = cbor.text(value->argument);
            if (!text) {
                return broken(QStringLiteral("key %1 holds an unreadable text").arg(key->argument));
            }
            parts->texts.insert(static_cast<qint64>(key->argument), *text);
        } else {
            return QStringLiteral("key %1 holds an unexpected item").arg(key->argument);
        }
    }
    if (!in.endsHere()) {
        return QStringLiteral("not exactly one CBOR item in one gzip stream");
    }
    return {};
}
