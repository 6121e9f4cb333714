/*
 * Reads a bundle's CBOR encoding back into a flat file table. fileTable parses the bytes and
 * checks for a root folder under key 1. collect then walks each folder map recursively and builds
 * slash-joined paths. A folder entry holds its subfolder under key 1, and a file entry holds its
 * hash bytes under key 2, which become hex text used to look up the size. The Bundle overload
 * first builds that size table from the bundle's parts.
 */
#include "protocol/bundle_files.h"

#include "utils/errors.h"

#include <QCborMap>
#include <QCborValue>
#include <algorithm>

namespace BundleFiles {

namespace {

[[noreturn]] void notABundle(const QString& why) {
    throw FormatException(QStringLiteral("Not a bundle: ") + why);
}

void collect(const QCborMap& folder, const QString& prefix, const QHash<QString, qint64>& partSizes,
             FileTable& files) {
    for (auto child = folder.constBegin(); child != folder.constEnd(); ++child) {
        if (!child.key().isString() || !child.value().isMap()) {
            notABundle(QStringLiteral("an entry of folder \"%1\" is not a named map").arg(prefix));
        }
        const QString path = prefix + child.key().toString();
        const QCborMap entry = child.value().toMap();
        if (entry.contains(1)) {
            // Key 1 is checked before key 2, so an entry holding both is read as a folder.
            collect(entry.value(1).toMap(), path + QLatin1Char('/'), partSizes, files);
        } else if (const QCborValue hash = entry.value(2); hash.isByteArray()) {
            const QString hashText = QString::fromLatin1(hash.toByteArray().toHex());
            // A hash that is missing from partSizes gets size 0, QHash::value's default.
            files.append(BundleFile{path, hashText, partSizes.value(hashText)});
        } else {
            notABundle(QStringLiteral("\"%1\" is neither a folder nor a file").arg(path));
        }
    }
}

} // namespace

FileTable fileTable(const QByteArray& bundleBytes, const QHash<QString, qint64>& partSizes) {
    QCborParserError error;
    const QCborValue bundle = QCborValue::fromCbor(bundleBytes, &error);
    if (error.error != QCborError::NoError) {
        notABundle(error.errorString());
    }
    // The isMap check runs first, so value(1) is only taken from a map.
    if (!bundle.isMap() || !bundle.toMap().value(1).isMap()) {
        notABundle(QStringLiteral("no root folder"));
    }
    FileTable files;
    collect(bundle.toMap().value(1).toMap(), QString(), partSizes, files);
    // Paths compare as UTF-16 strings, so "a/b" sorts before "a0" because '/' precedes '0'.
    std::sort(files.begin(), files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
    return files;
}

QHash<QString, qint64> partSizes(const BundleBuilder::Bundle& bundle) {
    QHash<QString, qint64> sizes;
    sizes.reserve(bundle.parts.size());
    for (auto part = bundle.parts.cbegin(); part != bundle.parts.cend(); ++part) {
        sizes.insert(part.key(), part->size);
    }
    return sizes;
}

FileTable fileTable(const BundleBuilder::Bundle& bundle) {
    return fileTable(bundle.bytes, partSizes(bundle));
}

} // namespace BundleFiles
