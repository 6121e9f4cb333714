#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <utility>

// Reads the gzip body of a large "upload missing parts" request as a stream: the CBOR map {key: text, ...,
// 7: [byte strings...]} is decoded while it inflates, and each part's bytes go straight to a file while they
// are hashed. However large a part, the service holds only a small buffer of it.
struct StreamedParts {
    QList<qint64> keyOrder;                      // the map's keys, in the order they arrived
    QHash<qint64, QString> texts;                // every text member
    QList<std::pair<QString, QString>> received; // hash text of each part, and the file holding it
};

// Fills `parts` from `body`, writing the parts as numbered files under `folder`. Returns why the body is not
// one well-formed map of that shape, or an empty text.
QString readStreamedParts(const QByteArray& body, const QString& folder, StreamedParts* parts);
