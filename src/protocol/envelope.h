#pragma once

#include "protocol/cbor_writer.h"
#include "protocol/gzip_writer.h"

#include <QByteArray>
#include <QCborMap>
#include <QStringList>
#include <optional>

// The web publication protocol's envelope: a CBOR map with small unsigned-integer keys, compressed as one
// gzip stream, sent as the body of a POST with the headers below; answers come back in the same form.
namespace Envelope {

inline constexpr auto contentType = "application/cbor+gzip";

// How large an answer may be, compressed and once decompressed (each), and how many CBOR items it may hold.
// Generous for any real answer (about a million missing parts fit), and small enough that a hostile answer
// cannot exhaust memory: both are checked while reading, never after.
inline constexpr qint64 maxAnswerBytes = qint64(32) * 1024 * 1024;
inline constexpr qint64 maxAnswerItems = 2'000'000;
// Containers cost far more memory than their one byte on the wire; a real answer holds few of them.
inline constexpr qint64 maxAnswerContainers = 100'000;

// One gzip stream of `data`, as GzipWriter writes it.
[[nodiscard]] QByteArray gzip(const QByteArray& data);
// Decompresses exactly one gzip stream; throws FormatException with zlib's reason, and Exception
// "Answer too large: more than <limit> once decompressed" as soon as the output would exceed `maxOutput`.
[[nodiscard]] QByteArray gunzip(const QByteArray& data, qint64 maxOutput = maxAnswerBytes);

// The request body: the operation's fields in order, then key 1 = the API key (always), then key 2 = the team
// identifier when given and not empty; written as CBOR and gzipped.
[[nodiscard]] QByteArray encodeRequest(CborItem::Map fields, const QString& apiKey,
                                       const std::optional<QString>& teamId);

// Reads an answer body: one gzip stream holding exactly one CBOR item, which must be a map. Throws Exception
// with "Expected at least one CBOR value." / "Expected at most one CBOR value." or a message saying the item
// is not a map; FormatException with the decompressor's or the decoder's text when the bytes are malformed;
// Exception "Answer too large: ..." past `maxOutput` decompressed bytes, maxAnswerItems items or
// maxAnswerContainers arrays and maps. It inflates
// and decodes the whole answer: call it on a worker thread, not on the event loop.
[[nodiscard]] QCborMap decodeAnswer(const QByteArray& body, qint64 maxOutput = maxAnswerBytes);

// Field readers. A boolean: absent is false, a CBOR boolean its value, anything else throws TypeError.
[[nodiscard]] bool readBool(const QCborMap& answer, qint64 key);
// The non-empty text strings of the array under `key` (2 errors, 3 warnings, 4 infos), in order.
[[nodiscard]] QStringList parseCborStringList(const QCborMap& answer, qint64 key);
// The byte strings of the array under key 6 as lower-case hex texts.
[[nodiscard]] QStringList parseCborHashList(const QCborMap& answer);
// The byte string under key 5, or empty.
[[nodiscard]] QByteArray parseCborBytes(const QCborMap& answer);

} // namespace Envelope
