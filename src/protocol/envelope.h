#pragma once

#include "protocol/cbor_writer.h"

#include <QByteArray>
#include <QCborMap>
#include <QStringList>
#include <optional>

// The web publication protocol's envelope: a CBOR map with small unsigned-integer keys, compressed as one
// gzip stream, sent as the body of a POST with the headers below; answers come back in the same form.
namespace Envelope {

inline constexpr auto contentType = "application/cbor+gzip";

// One gzip stream: deflate level 6, 15-bit window, memory level 8, default strategy, standard header.
[[nodiscard]] QByteArray gzip(const QByteArray& data);
// Decompresses exactly one gzip stream; throws FormatException with zlib's reason.
[[nodiscard]] QByteArray gunzip(const QByteArray& data);

// The request body: the operation's fields in order, then key 1 = the API key (always), then key 2 = the team
// identifier when given and not empty; written as CBOR and gzipped.
[[nodiscard]] QByteArray encodeRequest(CborItem::Map fields, const QString& apiKey,
                                       const std::optional<QString>& teamId);

// Reads an answer body: one gzip stream holding exactly one CBOR item, which must be a map. Throws Exception
// with "Expected at least one CBOR value." / "Expected at most one CBOR value." or a message saying the item
// is not a map; FormatException with the decompressor's or the decoder's text when the bytes are malformed.
[[nodiscard]] QCborMap decodeAnswer(const QByteArray& body);

// Field readers. A boolean: absent is false, a CBOR boolean its value, anything else throws TypeError.
[[nodiscard]] bool readBool(const QCborMap& answer, qint64 key);
// The non-empty text strings of the array under `key` (2 errors, 3 warnings, 4 infos), in order.
[[nodiscard]] QStringList parseCborStringList(const QCborMap& answer, qint64 key);
// The byte strings of the array under key 6 as lower-case hex texts.
[[nodiscard]] QStringList parseCborHashList(const QCborMap& answer);
// The byte string under key 5, or empty.
[[nodiscard]] QByteArray parseCborBytes(const QCborMap& answer);

} // namespace Envelope
