#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

// What an "upload missing parts" request held: the CBOR map {key: text, ..., 7: [byte strings...]}.
struct StreamedParts {
    QList<qint64> keyOrder;                      // the map's keys, in the order they arrived
    QHash<qint64, QString> texts;                // every text member
    QList<std::pair<QString, QString>> received; // hash text of each part, and the file holding it
};

// Reads the gzip body of such a request as it arrives, in pieces cut anywhere: the body is inflated and the
// CBOR decoded as the pieces come, and each part's bytes go straight to a file while they are hashed.
// However large the body or a part, the reader holds only a small buffer of it.
class StreamedPartsReader {
public:
    // Parts are written as numbered files under `folder`.
    explicit StreamedPartsReader(const QString& folder);
    ~StreamedPartsReader();
    StreamedPartsReader(const StreamedPartsReader&) = delete;
    StreamedPartsReader& operator=(const StreamedPartsReader&) = delete;

    // The next bytes of the body. Once the body is known to be broken the rest is ignored.
    void feed(const char* data, qsizetype size);
    // The body ended: why it is not one well-formed map of that shape in one gzip stream, or an empty text.
    [[nodiscard]] QString finish();

    [[nodiscard]] const StreamedParts& parts() const;

private:
    class Decoder;
    std::unique_ptr<Decoder> m_decoder;
};

// Fills `parts` from a whole `body`, as StreamedPartsReader does for a body that arrives in pieces.
QString readStreamedParts(const QByteArray& body, const QString& folder, StreamedParts* parts);
