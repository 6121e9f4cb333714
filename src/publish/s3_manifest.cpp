/*
 * Writes a launch manifest as compact JSON and reads it back strictly: any missing or malformed
 * field rejects the whole manifest with a FormatException, and the files come back sorted by path.
 * S3Changes::between compares the previous file table with the new one by path. It produces the
 * files to upload, the paths to remove and counts of added, changed and unchanged files.
 */
#include "publish/s3_manifest.h"

#include "utils/errors.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace {

constexpr int manifestVersion = 1;

// Exactly 64 lowercase hex characters; uppercase hex, or a hash of any other length, is rejected.
bool isHashText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

QByteArray S3Manifest::encode() const {
    QJsonObject entries;
    for (const BundleFile& file : files) {
        // JSON numbers are doubles, so sizes are written as double; they stay exact up to 2^53
        // bytes.
        entries.insert(file.path, QJsonObject{{QStringLiteral("hash"), file.hash},
                                              {QStringLiteral("size"), double(file.size)}});
    }
    const QJsonObject root{{QStringLiteral("version"), manifestVersion},
                           {QStringLiteral("bundle"), bundleHash},
                           {QStringLiteral("files"), entries}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

S3Manifest S3Manifest::decode(const QByteArray& bytes) {
    const auto refuse = [](const QString& why) {
        return FormatException(QStringLiteral("Not a launch manifest: %1").arg(why));
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw refuse(QStringLiteral("not a JSON object"));
    }
    const QJsonObject root = document.object();
    // A missing version reads as 0 and is refused as "version 0 is not known".
    if (root.value(QStringLiteral("version")).toInt() != manifestVersion) {
        throw refuse(
            QStringLiteral("version %1 is not known").arg(root.value(QStringLiteral("version")).toInt()));
    }
    S3Manifest manifest;
    manifest.bundleHash = root.value(QStringLiteral("bundle")).toString();
    if (!isHashText(manifest.bundleHash)) {
        throw refuse(QStringLiteral("no bundle hash"));
    }
    const QJsonObject entries = root.value(QStringLiteral("files")).toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        BundleFile file{it.key(), entry.value(QStringLiteral("hash")).toString(),
                        qint64(entry.value(QStringLiteral("size")).toDouble(-1))};
        if (file.path.isEmpty() || !isHashText(file.hash) || file.size < 0) {
            throw refuse(QStringLiteral("a file entry is incomplete"));
        }
        manifest.files.append(std::move(file));
    }
    // Sorting by path here keeps the promise that a decoded manifest's files are ordered by path.
    std::sort(manifest.files.begin(), manifest.files.end(),
              [](const BundleFile& a, const BundleFile& b) { return a.path < b.path; });
    return manifest;
}

// Matched paths are taken out of earlier, so whatever remains afterwards is absent from after. For
// example, before {a, b} and after {b with a new hash, c} gives changed 1 (b), added 1 (c),
// unchanged 0 and removals [a]. The stored pointers point into before, which must outlive this
// call.
S3Changes S3Changes::between(const FileTable& before, const FileTable& after) {
    QHash<QString, const BundleFile*> earlier;
    for (const BundleFile& file : before) {
        earlier.insert(file.path, &file);
    }
    S3Changes changes;
    for (const BundleFile& file : after) {
        const BundleFile* old = earlier.take(file.path);
        if (old == nullptr) {
            ++changes.added;
            changes.uploads.append(file);
        } else if (old->hash != file.hash || old->size != file.size) {
            ++changes.changed;
            changes.uploads.append(file);
        } else {
            ++changes.unchanged;
        }
    }
    // Walking before again lists the removals in before's order, not the hash's order.
    for (const BundleFile& file : before) {
        if (earlier.contains(file.path)) {
            changes.removals.append(file.path);
        }
    }
    return changes;
}
