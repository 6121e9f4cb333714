/*
 * Builds request bodies and reads answer bodies for the envelope format. A request is the
 * operation's fields plus keys 1 and 2, encoded by `CborItem` and gzipped through `GzipWriter`. An
 * answer goes through three bounded steps: `gunzip` caps the decompressed size, `withinBudget`
 * counts items and containers without building them, and only then `QCborValue` decodes the whole
 * item, which must be a single map. The field readers then take values by integer key, treating
 * absent or mistyped entries as empty, except `readBool`, which throws on a wrong type.
 */
#include "protocol/envelope.h"

#include "utils/data_size.h"
#include "utils/errors.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <zlib.h>

namespace Envelope {

namespace {

// Adding 16 to the window bits tells `inflateInit2` to expect and check a gzip header and trailer
// rather than a zlib one.
constexpr int gzipWindowBits = 15 + 16; // 15-bit window, gzip header and trailer, for reading answers
constexpr qsizetype chunkSize = 64 * 1024;

// zlib counts in uInt; feed large inputs in pieces it can take.
constexpr qsizetype maxZlibInput = 1 << 30;

QString zlibReason(const z_stream& stream, int code) {
    // zlib's own message for this stream is preferred; the generic text for the return code is
    // used only when there is none.
    if (stream.msg != nullptr) {
        return QString::fromUtf8(stream.msg);
    }
    return QString::fromUtf8(zError(code));
}

QString tooLarge(const QString& what) {
    return QStringLiteral("Answer too large: more than ") + what;
}

// Walks one CBOR item without building it and says whether it stays within the item and container budgets.
// Malformed CBOR is left for the decoder to report.
bool withinBudget(const QByteArray& cbor) {
    QCborStreamReader reader(cbor);
    qint64 items = 0;
    qint64 containers = 0;
    int depth = 0;
    do {
        // A container whose children are all read is left, and one nesting level is removed. When
        // `depth` reaches 0 the top item is complete and the loop ends.
        if (depth > 0 && !reader.hasNext()) {
            if (!reader.leaveContainer()) {
                return true;
            }
            --depth;
            continue;
        }
        if (reader.lastError() != QCborError::NoError || !reader.isValid()) {
            return true;
        }
        // Every item counts, including map keys and the containers themselves. For example, `{1:
        // [true]}` is 4 items and 2 containers. Counting before descending lets a huge answer stop
        // early.
        if (++items > maxAnswerItems) {
            return false;
        }
        if (reader.isContainer()) {
            if (++containers > maxAnswerContainers) {
                return false;
            }
            if (!reader.enterContainer()) {
                return true;
            }
            ++depth;
        } else if (!reader.next()) {
            return true;
        }
    } while (depth > 0);
    return true;
}

} // namespace

QByteArray gzip(const QByteArray& data) {
    QByteArray out;
    GzipWriter writer([&out](const char* bytes, qsizetype size) { out.append(bytes, size); });
    writer.write(data);
    writer.finish();
    return out;
}

QByteArray gunzip(const QByteArray& data, qint64 maxOutput) {
    // Zero-filled, so zlib uses its default allocators.
    z_stream stream{};
    int code = inflateInit2(&stream, gzipWindowBits);
    if (code != Z_OK) {
        throw FormatException(QStringLiteral("Invalid gzip data: ") + zlibReason(stream, code));
    }
    QByteArray out;
    const auto* input = reinterpret_cast<const Bytef*>(data.constData());
    qsizetype remaining = data.size();
    code = Z_OK;
    while (code != Z_STREAM_END) {
        // Input is handed to zlib in pieces of at most 1 GiB, taken only once the previous piece
        // is used up.
        if (stream.avail_in == 0) {
            // The input ran out before zlib reported the end of the stream, so the data was cut
            // short.
            if (remaining == 0) {
                inflateEnd(&stream);
                throw FormatException(QStringLiteral("Invalid gzip data: unexpected end of the stream"));
            }
            const qsizetype piece = std::min(remaining, maxZlibInput);
            stream.next_in = const_cast<Bytef*>(input);
            stream.avail_in = uInt(piece);
            input += piece;
            remaining -= piece;
        }
        // Never more room than the limit allows, plus one byte to notice going past it.
        const qsizetype before = out.size();
        // For example, with `maxOutput` 100 and nothing produced yet, room is min(65535, 100) + 1
        // = 101; if all 101 bytes fill, the size exceeds 100 and the call throws. With the default
        // limit, each step adds 65536 bytes.
        const qsizetype room = qsizetype(std::min<qint64>(chunkSize - 1, maxOutput - before) + 1);
        out.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(room);
        code = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + room - qsizetype(stream.avail_out));
        // `Z_BUF_ERROR` only means no progress was possible in this call; the loop refills the
        // input or the output and tries again.
        if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
            const QString reason = zlibReason(stream, code);
            inflateEnd(&stream);
            throw FormatException(QStringLiteral("Invalid gzip data: ") + reason);
        }
        if (out.size() > maxOutput) {
            inflateEnd(&stream);
            throw Exception(tooLarge(DataSize::limitText(maxOutput) + QStringLiteral(" once decompressed")));
        }
    }
    const bool trailing = stream.avail_in > 0 || remaining > 0;
    inflateEnd(&stream);
    if (trailing) {
        // A second member or stray bytes: the answer is one stream, so anything after it is an error.
        throw FormatException(
            QStringLiteral("Invalid gzip data: unexpected bytes after the end of the stream"));
    }
    return out;
}

// Integer keys 1 and 2 go through `CborItem(int)`, and the strings go in as text. An empty team
// identifier is left out, the same as an absent one.
QByteArray encodeRequest(CborItem::Map fields, const QString& apiKey, const std::optional<QString>& teamId) {
    CborItem request = CborItem::map(std::move(fields));
    request.insert(1, apiKey);
    if (teamId && !teamId->isEmpty()) {
        request.insert(2, *teamId);
    }
    return gzip(request.encode());
}

QCborMap decodeAnswer(const QByteArray& body, qint64 maxOutput) {
    const QByteArray cbor = gunzip(body, maxOutput);
    // An empty stream decompresses to nothing, which is reported as a missing value rather than as
    // a decoder error.
    if (cbor.isEmpty()) {
        throw Exception(QStringLiteral("Expected at least one CBOR value."));
    }
    if (!withinBudget(cbor)) {
        throw Exception(tooLarge(QStringLiteral("%1 CBOR items or %2 arrays and maps")
                                     .arg(maxAnswerItems)
                                     .arg(maxAnswerContainers)));
    }
    // This decode runs only after the budget walk has passed, so the full value tree is built only
    // for answers within the limits.
    QCborStreamReader reader(cbor);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        throw FormatException(reader.lastError().toString());
    }
    // Any bytes after the first item mean a second value or junk.
    if (reader.currentOffset() < cbor.size()) {
        throw Exception(QStringLiteral("Expected at most one CBOR value."));
    }
    if (!value.isMap()) {
        throw Exception(QStringLiteral("Expected a CBOR map as the answer"));
    }
    return value.toMap();
}

bool readBool(const QCborMap& answer, qint64 key) {
    // An absent key reads as false; a present key that is not a boolean, even an integer 0,
    // throws.
    if (!answer.contains(key)) {
        return false;
    }
    const QCborValue value = answer.value(key);
    if (!value.isBool()) {
        throw TypeError(QStringLiteral("Expected a boolean under key %1 of the answer").arg(key));
    }
    return value.toBool();
}

QStringList parseCborStringList(const QCborMap& answer, qint64 key) {
    QStringList texts;
    const QCborValue value = answer.value(key);
    if (!value.isArray()) {
        return texts;
    }
    for (const QCborValue& item : value.toArray()) {
        // Items that are not text strings, or are empty, are skipped silently rather than
        // reported.
        if (item.isString() && !item.toString().isEmpty()) {
            texts.append(item.toString());
        }
    }
    return texts;
}

QStringList parseCborHashList(const QCborMap& answer) {
    QStringList hashes;
    const QCborValue value = answer.value(6);
    if (!value.isArray()) {
        return hashes;
    }
    for (const QCborValue& item : value.toArray()) {
        if (item.isByteArray()) {
            // `toHex` gives lower-case digits: the bytes 0xAB 0x01 become "ab01". Items that are
            // not byte strings are skipped.
            hashes.append(QString::fromLatin1(item.toByteArray().toHex()));
        }
    }
    return hashes;
}

QByteArray parseCborBytes(const QCborMap& answer) {
    const QCborValue value = answer.value(5);
    // An absent key or a value of another type gives an empty array, the same as an empty byte
    // string.
    return value.isByteArray() ? value.toByteArray() : QByteArray();
}

} // namespace Envelope
