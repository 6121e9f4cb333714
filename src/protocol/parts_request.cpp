#include "protocol/parts_request.h"

#include "protocol/cbor_writer.h"

namespace PartsRequest {

namespace {

constexpr int byteStringType = 2;
constexpr int arrayType = 4;
constexpr int mapType = 5;
constexpr char indefiniteArray = '\x9F';
constexpr char breakByte = '\xFF';

} // namespace

void write(const QString& domain, const QList<Part>& parts, const QString& apiKey,
           const std::optional<QString>& teamId, const Envelope::GzipWriter::Sink& sink) {
    const bool withTeam = teamId && !teamId->isEmpty();
    Envelope::GzipWriter gzip(sink);
    // Fields 5 and 7, then key 1, then key 2 when a team is given: at most four entries, so a definite map.
    gzip.write(CborItem::head(mapType, withTeam ? 4 : 3));
    gzip.write(CborItem(5).encode());
    gzip.write(CborItem(domain).encode());
    gzip.write(CborItem(7).encode());
    const bool definite = std::size_t(parts.size()) < CborItem::indefiniteArrayItems;
    if (definite) {
        gzip.write(CborItem::head(arrayType, quint64(parts.size())));
    } else {
        gzip.write(QByteArray(1, indefiniteArray));
    }
    for (const Part& part : parts) {
        gzip.write(CborItem::head(byteStringType, quint64(part.source.size)));
        BundleBuilder::streamPart(part.hash, part.source,
                                  [&gzip](const char* data, qsizetype size) { gzip.write(data, size); });
    }
    if (!definite) {
        gzip.write(QByteArray(1, breakByte));
    }
    gzip.write(CborItem(1).encode());
    gzip.write(CborItem(apiKey).encode());
    if (withTeam) {
        gzip.write(CborItem(2).encode());
        gzip.write(CborItem(*teamId).encode());
    }
    gzip.finish();
}

} // namespace PartsRequest
