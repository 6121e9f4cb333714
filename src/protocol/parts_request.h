#pragma once

#include "protocol/bundle.h"
#include "protocol/envelope.h"

#include <QList>
#include <QString>
#include <optional>

// The body of an "upload missing parts" request, written as a stream: {5: domain, 7: [contents...], 1: API
// key, 2: team}, in CBOR and gzip exactly as Envelope::encodeRequest writes it, but with each part's bytes
// read from disk in pieces (after the head of its byte string, whose length is known) and compressed as they
// come. However large a part, memory stays flat.
namespace PartsRequest {

struct Part {
    QString hash; // hash text
    BundleBuilder::PartSource source;
};

// Writes the whole gzip body to `sink`. Every part is checked against its hash while it is read; a part
// that changed since the bundle was made throws (see BundleBuilder::streamPart) and the body written so far
// must be discarded. Reads and compresses everything: call it on a worker thread. `onInputDone`, when given,
// follows how many bytes of the envelope's CBOR the bytes passed to `sink` so far stand for.
void write(const QString& domain, const QList<Part>& parts, const QString& apiKey,
           const std::optional<QString>& teamId, const Envelope::GzipWriter::Sink& sink,
           const Envelope::GzipWriter::InputDone& onInputDone = {});

// The length of that envelope's CBOR, before compression.
[[nodiscard]] qint64 encodedSize(const QString& domain, const QList<Part>& parts, const QString& apiKey,
                                 const std::optional<QString>& teamId);

} // namespace PartsRequest
