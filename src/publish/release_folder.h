#pragma once

#include "protocol/bundle.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// A folder that a web server serves through its `current` entry, published in atomic releases:
//
//   <root>/releases/<id>/           the files of one launch
//   <root>/releases/<id>.manifest   what that release holds: its bundle's hash and each file's hash
//   <root>/current                  a symbolic link to releases/<id>, the live release
//
// A launch writes a new release beside the live one and then replaces `current` in one rename, so visitors
// see the old site or the new one, never a mix. Only new or changed contents are copied: a file whose
// content the live release already holds is a hard link to it (a copy where the file system has none).
// A roll back points `current` at an earlier release and writes nothing. The newest releases are kept, the
// live one always; the rest are removed after each launch.
class ReleaseFolder {
public:
    static constexpr int defaultKeep = 5;

    struct Release {
        QString id; // "20261217T101500123Z-1a2b3c4d": when it was made (UTC) and its bundle hash's start
        QString bundleHash; // hash text of the bundle it publishes
    };

    struct Outcome {
        QString id;          // the release now live
        bool reused = false; // the bundle was the newest release's already: nothing written
        qint64 filesCopied = 0;
        qint64 bytesCopied = 0;
        qint64 filesLinked = 0; // carried over from the live release, or repeated within this one
    };

    explicit ReleaseFolder(QString root, int keep = defaultKeep);

    // The releases that are whole, oldest first.
    [[nodiscard]] QList<Release> releases() const;
    // The release `current` points at, if it points at one.
    [[nodiscard]] std::optional<QString> currentId() const;

    // Publishes `bundle` (its files read from its parts table, each checked against its hash as it is
    // copied) as a new release and makes it live. `cancelled` is asked between files; a cancelled or failed
    // launch leaves the live release as it was and no partial release behind. Throws FileSystemException
    // (a folder that cannot be written, a `current` that is not a link) or Exception ("Launch cancelled",
    // "File changed since the bundle was made: ...").
    Outcome publish(const BundleBuilder::Bundle& bundle, const std::function<bool()>& cancelled = {});

    // Makes the newest release of that bundle live again. False when the folder no longer holds one.
    bool rollback(const QString& bundleHash);

private:
    void makeLive(const QString& id);
    void prune();
    QString m_root;
    int m_keep;
};
