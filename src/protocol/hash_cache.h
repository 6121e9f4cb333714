#pragma once

#include "platform/file_identity.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The BLAKE3 hashes of one launch directory's files from the last time they were read, each beside the
// identity its file had then, so that a later bundle of the same directory reads only what changed. A hash is
// given back only when the file provably has not changed since: same device, inode, size, modification and
// status-change time, and those times older than the moment it was hashed by more than the clock's and the
// file system's granularity (a write in the same tick as the hashing would leave the identity as it was).
//
// Stored as one binary file per directory under the app's data folder: a header (magic, version, the
// directory it belongs to), the entries, and a BLAKE3 checksum of all that; then, appended by the bundles
// since, records of what each learned (an entry new or changed, a file gone), each with a checksum of its
// own. A file whose first part is damaged, of another version or of another directory is not used, and the
// next save replaces it; a record that is damaged or cut short (a crash during an append) ends what is read
// of the file, and the next save writes all of it again.
class HashCache {
public:
    static constexpr quint32 formatVersion = 2;

    struct Entry {
        FileIdentity identity;
        QByteArray hash;       // 32 bytes
        qint64 hashedAtNs = 0; // when the hashing began, on the file-time clock
    };

    // At most this many directories keep a cache; the least recently used go first.
    static constexpr int maxDirectories = 64;

    explicit HashCache(QString directory);

    // <app data folder>/hash-cache, or nothing when there is no app data folder (then no cache is kept).
    [[nodiscard]] static QString defaultFolder();
    // The file in `cacheFolder` that holds the cache of `directory` (a canonical path).
    [[nodiscard]] static QString filePath(const QString& cacheFolder, const QString& directory);

    // The cache of `directory` kept in `cacheFolder`; empty when there is none or it cannot be used.
    [[nodiscard]] static HashCache load(const QString& cacheFolder, const QString& directory);
    // Stores the cache of this directory, readable by its owner only. A cache loaded from its file whose
    // changes since (insert(), remove()) are small beside it appends them as records; any other is written
    // whole beside its place and renamed over it (a reader sees the old file or the new one), then the least
    // recently used caches beyond maxDirectories are dropped. Throws FileSystemException.
    void save(const QString& cacheFolder);
    // Marks the stored cache of `directory` as just used, so it is not the one dropped; no error if absent.
    static void markUsed(const QString& cacheFolder, const QString& directory);

    // Whether a hash begun at `hashedAtNs` stands for the file whose identity is `identity`: neither time of
    // the file can then fall in the same tick as the hashing, or after it.
    [[nodiscard]] static bool settled(const FileIdentity& identity, qint64 hashedAtNs);

    // The hash of `relativePath` when the file's identity is still `now` and the entry is settled.
    [[nodiscard]] const Entry* trusted(const QString& relativePath, const FileIdentity& now) const;
    void insert(const QString& relativePath, Entry entry);
    void remove(const QString& relativePath);

    [[nodiscard]] const QString& directory() const { return m_directory; }
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    [[nodiscard]] bool contains(const QString& relativePath) const {
        return m_entries.contains(relativePath);
    }
    [[nodiscard]] QStringList paths() const { return m_entries.keys(); }
    // Whether anything was inserted or removed since the cache was loaded or last saved.
    [[nodiscard]] bool hasChanges() const { return m_changed; }

    [[nodiscard]] QByteArray encode() const;
    // The cache encoded in `bytes`, or nothing when they are damaged, of another version or of another
    // directory than `directory`.
    [[nodiscard]] static std::optional<HashCache> decode(const QByteArray& bytes, const QString& directory);

private:
    // One appended record: the entry of `relativePath`, or none when its file is gone.
    [[nodiscard]] static QByteArray record(const QString& relativePath, const Entry* entry);
    void writeWhole(const QString& cacheFolder);

    QString m_directory;
    QHash<QString, Entry> m_entries;
    bool m_changed = false;
    // The stored file's two parts as loaded or saved; records are appended only while the file is known whole
    // and they stay a fraction of its first part.
    qint64 m_storedBaseBytes = 0;
    qint64 m_storedRecordBytes = 0;
    bool m_appendable = false;
    // The records of the changes since, as they will be appended.
    QByteArray m_pendingRecords;
};
