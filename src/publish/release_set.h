#pragma once

#include "protocol/bundle.h"
#include "publish/release_files.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The atomic releases of a web root, on whichever file system holds them (ReleaseFiles):
//
//   <root>/releases/<id>/           the files of one launch
//   <root>/releases/<id>.manifest   what that release holds: its bundle's hash and each file's hash
//   <root>/current                  a symbolic link to releases/<id>, the live release
//
// A launch writes a new release beside the live one and then replaces `current` in one rename, so visitors
// see the old site or the new one, never a mix. Only new or changed contents are written: a file whose
// content the live release already holds is carried over (a hard link; written again where the file system
// cannot link). A roll back points `current` at an earlier release and writes nothing. The newest releases
// are kept, the live one always; the rest are removed after each launch.
class ReleaseSet {
public:
    static constexpr int defaultKeep = 5;

    struct Release {
        QString id; // "20261217T101500123Z-1a2b3c4d": when it was made (UTC) and its bundle hash's start
        QString bundleHash; // hash text of the bundle it publishes
    };

    struct Outcome {
        QString id;          // the release made (or found) for the bundle
        bool reused = false; // the bundle was the newest release's already: nothing written
        qint64 filesCopied = 0;
        qint64 bytesCopied = 0;
        qint64 filesLinked = 0; // carried over from the live release, or repeated within this one
    };

    // What a launch is told and asked as it writes a release.
    struct Progress {
        std::function<bool()> cancelled;     // asked between files
        std::function<void(qint64)> planned; // the bytes it is about to write, once it knows them
        std::function<void(qint64)> written; // the bytes of each piece written
    };

    ReleaseSet(std::shared_ptr<ReleaseFiles> files, QString root, int keep = defaultKeep);

    // The releases that are whole, oldest first.
    [[nodiscard]] QList<Release> releases() const;
    // The release `current` points at, if it points at one.
    [[nodiscard]] std::optional<QString> currentId() const;
    // The newest whole release of that bundle.
    [[nodiscard]] std::optional<QString> releaseOf(const QString& bundleHash) const;

    // Writes `bundle` (its files read from its parts table, each checked against its hash as it is written)
    // as a new whole release beside the live one, without making it live. A cancelled or failed launch
    // leaves no partial release behind. Throws FileSystemException (a folder that cannot be written, a
    // `current` that is not a link) or Exception ("Launch cancelled", "File changed since the bundle was
    // made: ...").
    Outcome stage(const BundleBuilder::Bundle& bundle, const Progress& progress = {});
    // Makes release `id` live in one step, then removes the releases past the ones kept.
    void makeLive(const QString& id);
    // Removes a release that was staged and never made live.
    void discard(const QString& id);

    // stage() and makeLive() in one.
    Outcome publish(const BundleBuilder::Bundle& bundle, const std::function<bool()>& cancelled = {});
    // Makes the newest release of that bundle live again. False when the root no longer holds one.
    bool rollback(const QString& bundleHash);

    [[nodiscard]] const QString& root() const { return m_root; }

private:
    [[nodiscard]] QString path(const QString& relative) const;
    void switchCurrent(const QString& id);
    void prune();

    std::shared_ptr<ReleaseFiles> m_files;
    QString m_root;
    int m_keep;
};
