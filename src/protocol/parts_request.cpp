/*
 * Builds the streamed body of an upload-missing-parts request from one fixed walk over the
 * envelope. write sends the walk's CBOR items and each part's contents, read from disk, through
 * one gzip writer. encodedSize runs the same walk but only adds up lengths, counting each part by
 * its declared size without reading it. Because both go through walk, the count always matches the
 * CBOR that write compresses.
 */
#include "protocol/parts_request.h"

#include "protocol/cbor_writer.h"

namespace PartsRequest {

namespace {

// CBOR major types: 2 is a byte string, 4 an array, 5 a map.
constexpr int byteStringType = 2;
constexpr int arrayType = 4;
constexpr int mapType = 5;
// CBOR's initial byte for an array of indefinite length; breakByte closes such an array.
constexpr char indefiniteArray = '\x9F';
constexpr char breakByte = '\xFF';

// The envelope in order: its CBOR items go to `bytes`, each part's contents to `part` (after the head of its
// byte string).
void walk(const QString& domain, const QList<Part>& parts, const QString& apiKey,
          const std::optional<QString>& teamId, const std::function<void(const QByteArray&)>& bytes,
          const std::function<void(const Part&)>& part) {
    // An empty team id counts as no team, so key 2 is left out and the map head says 3 entries.
    const bool withTeam = teamId && !teamId->isEmpty();
    // Fields 5 and 7, then key 1, then key 2 when a team is given: at most four entries, so a definite map.
    bytes(CborItem::head(mapType, withTeam ? 4 : 3));
    bytes(CborItem(5).encode());
    bytes(CborItem(domain).encode());
    bytes(CborItem(7).encode());
    // Arrays with fewer parts than CborItem::indefiniteArrayItems get a length in their head;
    // longer ones are written open-ended and closed by the break byte.
    const bool definite = std::size_t(parts.size()) < CborItem::indefiniteArrayItems;
    if (definite) {
        bytes(CborItem::head(arrayType, quint64(parts.size())));
    } else {
        bytes(QByteArray(1, indefiniteArray));
    }
    for (const Part& each : parts) {
        // Only the byte-string head goes through `bytes`; the contents come from `part`, so that
        // callback must supply exactly source.size bytes.
        bytes(CborItem::head(byteStringType, quint64(each.source.size)));
        part(each);
    }
    if (!definite) {
        bytes(QByteArray(1, breakByte));
    }
    bytes(CborItem(1).encode());
    bytes(CborItem(apiKey).encode());
    if (withTeam) {
        bytes(CborItem(2).encode());
        bytes(CborItem(*teamId).encode());
    }
}

} // namespace

void write(const QString& domain, const QList<Part>& parts, const QString& apiKey,
           const std::optional<QString>& teamId, const Envelope::GzipWriter::Sink& sink,
           const Envelope::GzipWriter::InputDone& onInputDone) {
    Envelope::GzipWriter gzip(sink, onInputDone);
    walk(
        domain, parts, apiKey, teamId, [&gzip](const QByteArray& bytes) { gzip.write(bytes); },
        [&gzip](const Part& part) {
            BundleBuilder::streamPart(part.hash, part.source,
                                      [&gzip](const char* data, qsizetype size) { gzip.write(data, size); });
        });
    // Reached only when every part streamed; a throw from streamPart leaves the gzip stream
    // unfinished.
    gzip.finish();
}

qint64 encodedSize(const QString& domain, const QList<Part>& parts, const QString& apiKey,
                   const std::optional<QString>& teamId) {
    qint64 size = 0;
    walk(
        domain, parts, apiKey, teamId, [&size](const QByteArray& bytes) { size += bytes.size(); },
        [&size](const Part& part) { size += part.source.size; });
    return size;
}

} // namespace PartsRequest
