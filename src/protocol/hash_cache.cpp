#include "protocol/hash_cache.h"

#include "utils/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtEndian>
#include <algorithm>
#include <blake3.h>
#include <cstring>
#include <filesystem>

namespace {

constexpr char magic[8] = {'V', 'O', 'R', 'N', 'H', 'A', 'S', 'H'};
constexpr quint32 formatVersion = HashCache::formatVersion;
constexpr qsizetype hashSize = BLAKE3_OUT_LEN;
// An appended record: its kind, the path, for an entry its fixed part, then a checksum of those bytes.
constexpr char entryRecord = 1;
constexpr char removalRecord = 2;
constexpr qsizetype recordChecksumSize = 16;
// Appended records may grow to this fraction of the first part before the file is written whole again.
constexpr qint64 recordShare = 4;
// device, inode, size, modified, changed, hashed at: six 8-byte numbers, then the hash.
constexpr qsizetype entryFixedSize = 6 * 8 + hashSize;

// File systems that keep times to the nanosecond still take them from a clock that moves a tick (a few
// milliseconds) at a time; those that keep seconds or two-second steps give times with no sub-millisecond
// part, which is how the coarse ones are told apart.
constexpr qint64 fineMarginNs = 50'000'000;
constexpr qint64 coarseMarginNs = 3'000'000'000;

QByteArray checksum(const char* data, qsizetype size) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data, std::size_t(size));
    QByteArray sum(hashSize, Qt::Uninitialized);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(sum.data()), BLAKE3_OUT_LEN);
    return sum;
}

template <typename T> void put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

void putText(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    put(out, quint32(utf8.size()));
    out.append(utf8);
}

// Reads the encoding front to back; every read checks the bytes are there.
class Reader {
public:
    Reader(const char* data, qsizetype size)
        : m_data(data)
        , m_left(size) {}

    template <typename T> bool take(T& value) {
        if (m_left < qsizetype(sizeof(T))) {
            return false;
        }
        value = qFromLittleEndian<T>(m_data);
        skip(qsizetype(sizeof(T)));
        return true;
    }
    bool takeBytes(qsizetype count, const char*& bytes) {
        if (count < 0 || m_left < count) {
            return false;
        }
        bytes = m_data;
        skip(count);
        return true;
    }
    bool takeText(QString& text) {
        quint32 length = 0;
        const char* bytes = nullptr;
        if (!take(length) || !takeBytes(qsizetype(length), bytes)) {
            return false;
        }
        text = QString::fromUtf8(bytes, qsizetype(length));
        return true;
    }
    [[nodiscard]] qsizetype left() const { return m_left; }

private:
    void skip(qsizetype count) {
        m_data += count;
        m_left -= count;
    }
    const char* m_data;
    qsizetype m_left;
};

} // namespace

HashCache::HashCache(QString directory)
    : m_directory(std::move(directory)) {}

QString HashCache::defaultFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("hash-cache"));
}

QString HashCache::filePath(const QString& cacheFolder, const QString& directory) {
    // A digest of the path names the file: any path, whatever its characters or length, gives a safe name.
    const QByteArray path = directory.toUtf8();
    const QByteArray name = checksum(path.constData(), path.size()).left(16).toHex();
    return QDir(cacheFolder).filePath(QString::fromLatin1(name) + QStringLiteral(".hashes"));
}

bool HashCache::settled(const FileIdentity& identity, qint64 hashedAtNs) {
    const bool coarse = identity.changedNs % 1'000'000 == 0;
    const qint64 margin = coarse ? coarseMarginNs : fineMarginNs;
    const qint64 latest = std::max(identity.modifiedNs, identity.changedNs);
    return latest < hashedAtNs - margin;
}

const HashCache::Entry* HashCache::trusted(const QString& relativePath, const FileIdentity& now) const {
    const auto found = m_entries.constFind(relativePath);
    if (found == m_entries.cend() || found->identity != now || !settled(found->identity, found->hashedAtNs)) {
        return nullptr;
    }
    return &*found;
}

void HashCache::insert(const QString& relativePath, Entry entry) {
    if (m_appendable) {
        m_pendingRecords.append(record(relativePath, &entry));
    }
    m_entries.insert(relativePath, std::move(entry));
    m_changed = true;
}

void HashCache::remove(const QString& relativePath) {
    if (m_entries.remove(relativePath)) {
        if (m_appendable) {
            m_pendingRecords.append(record(relativePath, nullptr));
        }
        m_changed = true;
    }
}

namespace {

void putEntry(QByteArray& out, const HashCache::Entry& entry) {
    const FileIdentity& identity = entry.identity;
    put(out, identity.device);
    put(out, identity.inode);
    put(out, identity.size);
    put(out, identity.modifiedNs);
    put(out, identity.changedNs);
    put(out, entry.hashedAtNs);
    out.append(entry.hash);
}

bool takeEntry(Reader& reader, HashCache::Entry& entry) {
    const char* hash = nullptr;
    if (!reader.take(entry.identity.device) || !reader.take(entry.identity.inode) ||
        !reader.take(entry.identity.size) || !reader.take(entry.identity.modifiedNs) ||
        !reader.take(entry.identity.changedNs) || !reader.take(entry.hashedAtNs) ||
        !reader.takeBytes(hashSize, hash)) {
        return false;
    }
    entry.hash = QByteArray(hash, hashSize);
    return true;
}

} // namespace

QByteArray HashCache::record(const QString& relativePath, const Entry* entry) {
    QByteArray out;
    out.append(entry != nullptr ? entryRecord : removalRecord);
    putText(out, relativePath);
    if (entry != nullptr) {
        putEntry(out, *entry);
    }
    out.append(checksum(out.constData(), out.size()).left(recordChecksumSize));
    return out;
}

QByteArray HashCache::encode() const {
    QByteArray out;
    out.reserve(64 + m_directory.size() * 3 + m_entries.size() * (entryFixedSize + 48) + hashSize);
    out.append(magic, sizeof magic);
    put(out, formatVersion);
    putText(out, m_directory);
    put(out, quint32(m_entries.size()));
    for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry) {
        putText(out, entry.key());
        putEntry(out, *entry);
    }
    out.append(checksum(out.constData(), out.size()));
    return out;
}

std::optional<HashCache> HashCache::decode(const QByteArray& bytes, const QString& directory) {
    if (bytes.size() < qsizetype(sizeof magic) || std::memcmp(bytes.constData(), magic, sizeof magic) != 0) {
        return std::nullopt;
    }
    Reader reader(bytes.constData() + sizeof magic, bytes.size() - qsizetype(sizeof magic));
    quint32 version = 0;
    QString owner;
    quint32 count = 0;
    if (!reader.take(version) || version != formatVersion || !reader.takeText(owner) || owner != directory ||
        !reader.take(count)) {
        return std::nullopt;
    }
    HashCache cache(directory);
    cache.m_entries.reserve(qsizetype(std::min<qint64>(count, reader.left() / entryFixedSize)));
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        Entry entry;
        if (!reader.takeText(path) || !takeEntry(reader, entry)) {
            return std::nullopt;
        }
        cache.m_entries.insert(path, std::move(entry));
    }
    const qsizetype bodySize = bytes.size() - reader.left();
    const char* sum = nullptr;
    if (!reader.takeBytes(hashSize, sum) ||
        checksum(bytes.constData(), bodySize) != QByteArrayView(sum, hashSize)) {
        return std::nullopt;
    }
    cache.m_storedBaseBytes = bodySize + hashSize;
    // The records appended since, up to the first that is damaged or cut short.
    cache.m_appendable = true;
    while (reader.left() > 0) {
        const char* start = bytes.constData() + (bytes.size() - reader.left());
        char kind = 0;
        QString path;
        Entry entry;
        if (!reader.take(kind) || (kind != entryRecord && kind != removalRecord) || !reader.takeText(path) ||
            (kind == entryRecord && !takeEntry(reader, entry))) {
            cache.m_appendable = false;
            break;
        }
        const qsizetype length = (bytes.constData() + (bytes.size() - reader.left())) - start;
        if (!reader.takeBytes(recordChecksumSize, sum) ||
            checksum(start, length).left(recordChecksumSize) != QByteArrayView(sum, recordChecksumSize)) {
            cache.m_appendable = false;
            break;
        }
        if (kind == entryRecord) {
            cache.m_entries.insert(path, std::move(entry));
        } else {
            cache.m_entries.remove(path);
        }
        cache.m_storedRecordBytes += length + recordChecksumSize;
    }
    return cache;
}

HashCache HashCache::load(const QString& cacheFolder, const QString& directory) {
    QFile file(filePath(cacheFolder, directory));
    if (!file.open(QIODevice::ReadOnly)) {
        return HashCache(directory);
    }
    std::optional<HashCache> cache = decode(file.readAll(), directory);
    return cache ? std::move(*cache) : HashCache(directory);
}

void HashCache::save(const QString& cacheFolder) {
    if (m_appendable && !m_pendingRecords.isEmpty() &&
        (m_storedRecordBytes + m_pendingRecords.size()) * recordShare <= m_storedBaseBytes) {
        const QString path = filePath(cacheFolder, m_directory);
        // Appended in one write: a reader sees the records whole or, after a crash, one cut short, which ends
        // what it reads. Not synced, as the whole file is not.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly) &&
            file.write(m_pendingRecords) == m_pendingRecords.size() && file.flush()) {
            m_storedRecordBytes += m_pendingRecords.size();
            m_pendingRecords.clear();
            m_changed = false;
            return;
        }
        // A file gone or refusing the append is written whole.
    }
    writeWhole(cacheFolder);
}

void HashCache::writeWhole(const QString& cacheFolder) {
    if (!QDir().mkpath(cacheFolder)) {
        throw FileSystemException(
            QStringLiteral("Cannot create folder %1").arg(QDir::toNativeSeparators(cacheFolder)));
    }
    const QString path = filePath(cacheFolder, m_directory);
    const auto failed = [&path](const QString& why) {
        return FileSystemException(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), why));
    };
    // Written beside its place and renamed over it, so a reader sees the old file or the new one. Not synced
    // to the disk: a cache lost or torn by a crash fails its checksum and is built again, and a sync would
    // cost a re-launch that changed one file a tenth of its time.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) { // owner-only, as temporary files are made
        throw failed(file.errorString());
    }
    const QByteArray bytes = encode();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw failed(file.errorString());
    }
    file.close();
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(file.fileName().toStdU16String()),
                            std::filesystem::path(path.toStdU16String()), error);
    if (error) {
        throw failed(QString::fromStdString(error.message()));
    }
    file.setAutoRemove(false);
    m_storedBaseBytes = bytes.size();
    m_storedRecordBytes = 0;
    m_appendable = true;
    m_pendingRecords.clear();
    m_changed = false;
    // Newest first: whatever lies past the limit has been used least recently.
    const QFileInfoList caches =
        QDir(cacheFolder).entryInfoList({QStringLiteral("*.hashes")}, QDir::Files, QDir::Time);
    for (qsizetype i = maxDirectories; i < caches.size(); ++i) {
        QFile::remove(caches[i].absoluteFilePath());
    }
}

void HashCache::markUsed(const QString& cacheFolder, const QString& directory) {
    QFile file(filePath(cacheFolder, directory));
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
}
