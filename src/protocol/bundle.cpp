#include "protocol/bundle.h"

#include "protocol/cbor_writer.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <blake3.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace BundleBuilder {

namespace {

// Large enough that a read costs little next to hashing it, small enough that memory stays flat however
// large the files are (one buffer per hashing thread).
constexpr qint64 readBufferSize = qint64(1) << 20;

struct ListedFile {
    QString path;           // absolute
    QString name;           // the last part of the path
    std::size_t folder = 0; // where it lies: an index into the listing's folders
};

struct DirNode;

// One child of a folder: either a subfolder or the index of a file in the listing.
struct Child {
    QString name;
    std::unique_ptr<DirNode> folder;
    qsizetype fileIndex = -1;
};

struct DirNode {
    std::vector<Child> children;
};

struct Listing {
    DirNode root;
    std::vector<ListedFile> files; // in the order the tree is written: depth-first, children by name
    std::vector<QString> folders;  // every folder that holds a file, absolute
    QList<OutsideLink> outsideLinks;
    QString canonicalRoot;
    qsizetype rootPrefixLength = 0; // what a file's path starts with: the directory and a separator
};

// What a listing walks: the launch directory's own path and its canonical form, to tell links that lead out.
struct Walk {
    QString root;
    QString canonicalRoot;
    Listing* listing;
    std::vector<QString> ancestors; // canonical paths of the folders being listed
};

bool isInside(const QString& canonicalPath, const QString& canonicalRoot) {
    if (canonicalPath == canonicalRoot) {
        return true;
    }
    const QString prefix =
        canonicalRoot.endsWith(QLatin1Char('/')) ? canonicalRoot : canonicalRoot + QLatin1Char('/');
    return canonicalPath.startsWith(prefix);
}

// Children sorted by the bytes of their UTF-8 names: the same on every machine and locale.
QFileInfoList sortedEntries(const QString& folderPath) {
    const QFileInfo folderInfo(folderPath);
    if (!folderInfo.isDir()) {
        throw FileSystemException(
            QStringLiteral("Cannot list folder %1: it does not exist or is not a folder")
                .arg(QDir::toNativeSeparators(folderPath)));
    }
    if (!folderInfo.isReadable() || !folderInfo.isExecutable()) {
        throw FileSystemException(QStringLiteral("Cannot list folder %1: permission denied")
                                      .arg(QDir::toNativeSeparators(folderPath)));
    }
    const QDir folder(folderPath);
    QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::vector<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        keys.emplace_back(entries[i].fileName().toUtf8(), i);
    }
    std::sort(keys.begin(), keys.end());
    QFileInfoList sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) {
        sorted.append(entries[key.second]);
    }
    return sorted;
}

// Lists one folder into `node`; returns whether any file lies below it (folders without files are left out).
// A link back to a folder being listed is skipped instead of followed for ever.
bool listFolder(const QString& folderPath, bool topLevel, DirNode& node, Walk& walk) {
    std::optional<std::size_t> folderIndex;
    for (const QFileInfo& entry : sortedEntries(folderPath)) {
        const QString name = entry.fileName();
        if (topLevel && name == QLatin1String(".git")) {
            continue;
        }
        const bool followed = entry.isDir() || entry.isFile();
        if (followed && entry.isSymLink()) {
            const QString target = entry.canonicalFilePath();
            if (!isInside(target, walk.canonicalRoot)) {
                walk.listing->outsideLinks.append(
                    OutsideLink{QDir::toNativeSeparators(QDir(walk.root).relativeFilePath(entry.filePath())),
                                QDir::toNativeSeparators(target)});
            }
        }
        if (entry.isDir()) {
            const QString canonical = entry.canonicalFilePath();
            if (std::find(walk.ancestors.begin(), walk.ancestors.end(), canonical) != walk.ancestors.end()) {
                continue;
            }
            auto child = std::make_unique<DirNode>();
            walk.ancestors.push_back(canonical);
            const bool hasFiles = listFolder(entry.filePath(), false, *child, walk);
            walk.ancestors.pop_back();
            if (hasFiles) {
                node.children.push_back(Child{name, std::move(child), -1});
            }
        } else if (entry.isFile()) {
            node.children.push_back(Child{name, nullptr, qsizetype(walk.listing->files.size())});
            if (!folderIndex) {
                folderIndex = walk.listing->folders.size();
                walk.listing->folders.push_back(folderPath);
            }
            walk.listing->files.push_back(ListedFile{entry.filePath(), name, *folderIndex});
        }
        // Anything else (a link that leads nowhere, a socket, a device) is not content and is skipped.
    }
    return !node.children.empty();
}

Listing listTree(const QString& launchDirectory) {
    Listing listing;
    const QString root = QFileInfo(launchDirectory).absoluteFilePath();
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    Walk walk{root, canonicalRoot, &listing, {canonicalRoot}};
    listFolder(root, true, listing.root, walk);
    listing.canonicalRoot = canonicalRoot;
    listing.rootPrefixLength = root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1;
    return listing;
}

struct FileHash {
    QByteArray hash;
    qint64 size = 0;
};

QString cannotRead(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot read file %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

// Streams a file through BLAKE3 with the given buffer; memory use does not depend on the file's size.
FileHash hashFile(const QString& path, std::vector<char>& buffer) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw FileSystemException(cannotRead(path, file.errorString()));
    }
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    FileHash result;
    for (;;) {
        const qint64 count = file.read(buffer.data(), qint64(buffer.size()));
        if (count < 0) {
            throw FileSystemException(cannotRead(path, file.errorString()));
        }
        if (count == 0) {
            break;
        }
        blake3_hasher_update(&hasher, buffer.data(), std::size_t(count));
        result.size += count;
    }
    result.hash.resize(BLAKE3_OUT_LEN);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(result.hash.data()), BLAKE3_OUT_LEN);
    return result;
}

// What the hashing found for one file, and what the cache will keep of it.
struct HashedFile {
    FileHash hash;
    std::optional<FileIdentity> identity; // taken before the file was read
    qint64 hashedAtNs = 0;
    bool fromCache = false;
};

// Runs `work(index, buffer)` for every index below `count` on all cores, each thread with a read buffer of
// its own. The first exception stops the rest and is thrown again here.
void onAllCores(std::size_t count, const std::function<void(std::size_t, std::vector<char>&)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;
    auto worker = [&]() {
        std::vector<char> buffer;
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return;
            }
            try {
                work(index, buffer);
            } catch (...) {
                const std::lock_guard lock(errorMutex);
                if (!failed.exchange(true)) {
                    firstError = std::current_exception();
                }
                return;
            }
        }
    };
    const std::size_t threadCount =
        std::min<std::size_t>(std::size_t(std::max(1, QThread::idealThreadCount())), count);
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threadCount; ++i) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones running (and this one) share the rest
        }
    }
    worker();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

// Hashes every file on all cores. First each file's identity (and size) is taken, and a file the cache
// vouches for gets its hash from there; then the rest are read, largest first so that no thread is left with
// a big file at the end while the others idle.
std::vector<HashedFile> hashFiles(const Listing& listing, const HashCache* cache, qint64 scanStartNs) {
    const std::vector<ListedFile>& files = listing.files;
    std::vector<HashedFile> hashes(files.size());
    std::vector<qint64> sizes(files.size(), 0);
    // Runs of files that lie in the same folder (at most a few hundred, so that a wide folder is shared among
    // the cores too), each looked up from the folder held open.
    constexpr std::size_t runLength = 256;
    std::vector<std::size_t> runStarts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (runStarts.empty() || files[i].folder != files[i - 1].folder ||
            i - runStarts.back() >= runLength) {
            runStarts.push_back(i);
        }
    }
    runStarts.push_back(files.size());
    onAllCores(runStarts.size() - 1, [&](std::size_t run, std::vector<char>&) {
        const FileIdentities::Folder folder(listing.folders[files[runStarts[run]].folder]);
        for (std::size_t index = runStarts[run]; index < runStarts[run + 1]; ++index) {
            HashedFile& result = hashes[index];
            result.identity = folder.of(files[index].name);
            if (!result.identity) {
                sizes[index] = QFileInfo(files[index].path).size(); // only to order the reading
                continue;
            }
            sizes[index] = result.identity->size;
            const HashCache::Entry* entry =
                cache != nullptr
                    ? cache->trusted(files[index].path.mid(listing.rootPrefixLength), *result.identity)
                    : nullptr;
            if (entry != nullptr) {
                result.hash = FileHash{entry->hash, result.identity->size};
                result.hashedAtNs = entry->hashedAtNs;
                result.fromCache = true;
            }
        }
    });

    std::vector<std::size_t> toRead;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!hashes[i].fromCache) {
            toRead.push_back(i);
        }
    }
    std::stable_sort(toRead.begin(), toRead.end(),
                     [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    onAllCores(toRead.size(), [&](std::size_t position, std::vector<char>& buffer) {
        if (buffer.empty()) {
            buffer.resize(static_cast<std::size_t>(readBufferSize));
        }
        HashedFile& result = hashes[toRead[position]];
        result.hash = hashFile(files[toRead[position]].path, buffer);
        result.hashedAtNs = scanStartNs;
    });
    return hashes;
}

// Brings the cache to this listing: an entry for each file read anew, none for a file that is gone (so the
// cache never outgrows the directory), and stores it when anything differs from what was loaded. A cache
// that cannot be stored costs the next bundle time, not this one its result.
void updateCache(const QString& cacheFolder, HashCache cache, const Listing& listing,
                 const std::vector<HashedFile>& hashes) {
    const qsizetype loadedCount = cache.size();
    // Loaded entries that belong to a file of this listing; the rest are of files gone.
    qsizetype listed = 0;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const HashedFile& file = hashes[i];
        if (file.fromCache) {
            ++listed;
            continue;
        }
        const QString path = listing.files[i].path.mid(listing.rootPrefixLength);
        listed += cache.contains(path) ? 1 : 0;
        // A file that changed size while it was read is left out: its identity no longer matches its hash.
        if (file.identity && file.identity->size == file.hash.size) {
            cache.insert(path, HashCache::Entry{*file.identity, file.hash.hash, file.hashedAtNs});
        } else {
            cache.remove(path);
        }
    }
    if (listed < loadedCount) {
        QSet<QString> present;
        present.reserve(qsizetype(listing.files.size()));
        for (const ListedFile& file : listing.files) {
            present.insert(file.path.mid(listing.rootPrefixLength));
        }
        for (const QString& path : cache.paths()) {
            if (!present.contains(path)) {
                cache.remove(path);
            }
        }
    }
    try {
        if (!cache.hasChanges()) {
            HashCache::markUsed(cacheFolder, listing.canonicalRoot);
            return;
        }
        cache.save(cacheFolder);
    } catch (...) {
        qCWarning(lcLaunch) << "The hash cache was not kept:" << currentErrorDisplayText();
    }
}

CborItem folderItem(const DirNode& node, const std::vector<HashedFile>& hashes) {
    CborItem item = CborItem::map();
    for (const Child& child : node.children) {
        CborItem entry = CborItem::map();
        if (child.folder) {
            entry.insert(1, folderItem(*child.folder, hashes));
        } else {
            entry.insert(2, hashes[std::size_t(child.fileIndex)].hash.hash);
        }
        item.insert(child.name, std::move(entry));
    }
    return item;
}

} // namespace

Bundle createBundleBlocking(const QString& launchDirectory, const QString& hashCacheFolder) {
    // Taken before any file is looked at: a file whose times are not older than this may still be written to
    // within the same tick, so its hash is not kept as settled.
    const qint64 scanStartNs = FileIdentities::nowNs();
    const Listing listing = listTree(launchDirectory);
    const bool cached = !hashCacheFolder.isEmpty() && !listing.canonicalRoot.isEmpty();
    HashCache loaded =
        cached ? HashCache::load(hashCacheFolder, listing.canonicalRoot) : HashCache(listing.canonicalRoot);
    const std::vector<HashedFile> hashes = hashFiles(listing, cached ? &loaded : nullptr, scanStartNs);
    if (cached) {
        updateCache(hashCacheFolder, std::move(loaded), listing, hashes);
    }

    Bundle bundle;
    // The first file with a given content (in listing order) is where that part is read from.
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const FileHash& hash = hashes[i].hash;
        const QString text = hashText(hash.hash);
        if (!bundle.parts.contains(text)) {
            bundle.parts.insert(text, PartSource{listing.files[i].path, hash.size});
        }
        bundle.totalBytes += hash.size;
    }
    bundle.fileCount = qint64(listing.files.size());
    bundle.outsideLinks = listing.outsideLinks;

    CborItem root = CborItem::map();
    root.insert(1, folderItem(listing.root, hashes));
    bundle.bytes = root.encode();
    bundle.hash = blake3(bundle.bytes);
    return bundle;
}

QCoro::Task<Bundle> createBundle(QString launchDirectory, QString hashCacheFolder) {
    auto work = AsyncUtils::runInWorker([launchDirectory, hashCacheFolder]() {
        return createBundleBlocking(launchDirectory, hashCacheFolder);
    });
    co_return co_await std::move(work);
}

void streamPart(const QString& hashTextValue, const PartSource& source,
                const std::function<void(const char* data, qsizetype size)>& sink) {
    const QString changed = QStringLiteral("File changed since the bundle was made: %1")
                                .arg(QDir::toNativeSeparators(source.filePath));
    QFile file(source.filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw FileSystemException(cannotRead(source.filePath, file.errorString()));
    }
    // A different size is a change; no need to read (possibly a lot of) bytes to know it.
    if (file.size() != source.size) {
        throw Exception(changed);
    }
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min(readBufferSize, std::max<qint64>(source.size, 1))));
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    qint64 filled = 0;
    while (filled < source.size) {
        const qint64 count = file.read(buffer.data(), std::min(qint64(buffer.size()), source.size - filled));
        if (count < 0) {
            throw FileSystemException(cannotRead(source.filePath, file.errorString()));
        }
        if (count == 0) {
            throw Exception(changed); // shrank while we read it
        }
        blake3_hasher_update(&hasher, buffer.data(), std::size_t(count));
        sink(buffer.data(), qsizetype(count));
        filled += count;
    }
    char extra = 0;
    if (file.read(&extra, 1) != 0) {
        throw Exception(changed); // grew while we read it
    }
    QByteArray hash(BLAKE3_OUT_LEN, Qt::Uninitialized);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(hash.data()), BLAKE3_OUT_LEN);
    if (hashText(hash) != hashTextValue) {
        throw Exception(changed);
    }
}

QByteArray blake3(const QByteArray& data) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, data.constData(), std::size_t(data.size()));
    QByteArray hash(BLAKE3_OUT_LEN, Qt::Uninitialized);
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(hash.data()), BLAKE3_OUT_LEN);
    return hash;
}

QString hashText(const QByteArray& hash) {
    return QString::fromLatin1(hash.toHex());
}

} // namespace BundleBuilder
