#pragma once

#include "models/launch_history_entry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a bucket holds of the last launch, kept beside its objects: the launch's bundle hash and every file
// with its BLAKE3 hash and size. The next launch reads it to upload only what changed and to delete only what
// it put there.
struct S3Manifest {
    // Its name under the target's prefix.
    static QString objectName() { return QStringLiteral(".vorn-manifest.json"); }

    QString bundleHash; // hash text
    FileTable files;    // sorted by path

    // JSON: {"version": 1, "bundle": "<hash>", "files": {"<path>": {"hash": "<hash>", "size": n}}}.
    [[nodiscard]] QByteArray encode() const;
    // Throws FormatException for bytes that are not a manifest of this version.
    [[nodiscard]] static S3Manifest decode(const QByteArray& bytes);
};

// What a launch changes in a bucket that holds `before`: the files to upload (new or with other content) and
// the paths to delete once the new manifest is written.
struct S3Changes {
    FileTable uploads;
    QStringList removals;
    qint64 added = 0;
    qint64 changed = 0;
    qint64 unchanged = 0;

    [[nodiscard]] static S3Changes between(const FileTable& before, const FileTable& after);
};
