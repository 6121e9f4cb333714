#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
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

struct Bundle {
    QByteArray bytes; // the bundle's CBOR encoding: {1: root directory node}
    QByteArray hash;  // BLAKE3 of `bytes`, 32 bytes
    PartsTable parts;
    qint64 fileCount = 0;
    qint64 totalBytes = 0; // sum of all files' sizes (duplicates counted each time)
};

// Lists `launchDirectory` recursively (links followed; the top-level ".git" left out; children sorted by name
// so the same folder always gives the same bytes), hashes every file on worker threads and encodes the tree.
// The event loop stays free meanwhile. Throws FileSystemException when the folder cannot be listed or a file
// cannot be read.
QCoro::Task<Bundle> createBundle(QString launchDirectory);

// The same work, synchronously, on the calling thread plus worker threads (for the command line and tests).
[[nodiscard]] Bundle createBundleBlocking(const QString& launchDirectory);

// Reads a part's content for upload and checks it still has its hash. Throws Exception naming the file when
// it changed since the bundle was made, FileSystemException when it cannot be read. It reads and hashes the
// whole part, so call it on a worker thread (AsyncUtils::runInWorker), not on the event loop.
[[nodiscard]] QByteArray readPart(const QString& hashText, const PartSource& source);

// BLAKE3 of `data`, 32 bytes; and its lower-case hex text.
[[nodiscard]] QByteArray blake3(const QByteArray& data);
[[nodiscard]] QString hashText(const QByteArray& hash);

} // namespace BundleBuilder
