#pragma once

#include "protocol/hash_cache.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// A launch directory described as a content-addressed bundle: a CBOR tree whose files are BLAKE3 hashes of
// their contents, plus the parts table that says where each distinct content lives on disk. Contents are not
// held in memory: a part is read when it is uploaded, and checked against its hash again then.
namespace BundleBuilder {

// Where the content of one part lives.
struct PartSource {
    QString filePath; // absolute path of a file with this content
    qint64 size = 0;
};

// Hash text (64 lower-case hex digits) -> where that content lives. Files with equal contents share one
// entry.
using PartsTable = QHash<QString, PartSource>;

// A link inside the launch directory whose target lies outside it. It is followed (its target is published)
// but the launch says so: a cloned project may hold links its owner never meant to publish.
struct OutsideLink {
    QString path;   // the link, relative to the launch directory, in native separators
    QString target; // where it leads, canonical and absolute
};

struct Bundle {
    QByteArray bytes; // the bundle's CBOR encoding: {1: root directory node}
    QByteArray hash;  // BLAKE3 of `bytes`, 32 bytes
    PartsTable parts;
    qint64 fileCount = 0;
    qint64 totalBytes = 0;           // sum of all files' sizes (duplicates counted each time)
    QList<OutsideLink> outsideLinks; // in listing order
};

// Lists `launchDirectory` recursively (links followed; the top-level ".git" left out; children sorted by name
// so the same folder always gives the same bytes), hashes every file on worker threads and encodes the tree.
// The event loop stays free meanwhile. Throws FileSystemException when the folder cannot be listed or a file
// cannot be read. Links that lead out of the directory are followed and listed in `outsideLinks`.
// Files whose identity is unchanged since the directory's last bundle take their hash from the HashCache kept
// in `hashCacheFolder` instead of being read, and the cache is brought up to date afterwards; an empty folder
// reads every file and keeps no cache. The bundle is the same either way.
QCoro::Task<Bundle> createBundle(QString launchDirectory,
                                 QString hashCacheFolder = HashCache::defaultFolder());

// The same work, synchronously, on the calling thread plus worker threads (for the command line and tests).
[[nodiscard]] Bundle createBundleBlocking(const QString& launchDirectory,
                                          const QString& hashCacheFolder = HashCache::defaultFolder());

// Reads a part's content for upload in pieces of at most 1 MiB, handing each to `sink`, and checks that the
// content still has its hash. Throws Exception "File changed since the bundle was made: <path>" when its size
// or hash differ (the pieces already handed over are then not the part: the caller discards them), and
// FileSystemException when it cannot be read. Memory does not grow with the part's size. It reads and hashes
// the whole part, so call it on a worker thread, not on the event loop.
void streamPart(const QString& hashText, const PartSource& source,
                const std::function<void(const char* data, qsizetype size)>& sink);

// BLAKE3 of `data`, 32 bytes; and its lower-case hex text.
[[nodiscard]] QByteArray blake3(const QByteArray& data);
[[nodiscard]] QString hashText(const QByteArray& hash);

} // namespace BundleBuilder
