#include "platform/file_identity.h"
#include "protocol/bundle.h"
#include "protocol/hash_cache.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <sys/stat.h>
#endif

using BundleBuilder::Bundle;
using BundleBuilder::createBundleBlocking;

namespace {

constexpr qint64 second = 1'000'000'000;

// Cases print as their description in failure messages.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void printCase(const Case& c, std::ostream* os) {
    *os << c.name;
}

// A test name from a case's description.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// ---- Trusting an entry
// -------------------------------------------------------------------------------------

// Ten seconds old, on a file system that keeps nanoseconds.
constexpr qint64 hashedAt = 1'700'000'000 * second + 123'456'789;
const FileIdentity settledFile{10, 20, 30, hashedAt - 10 * second + 17, hashedAt - 10 * second + 17};

struct TrustCase {
    const char* name;
    FileIdentity stored; // the identity kept beside the hash, taken when the file was hashed at `hashedAt`
    FileIdentity now;    // what the file shows on the next bundle
    bool trusted;
};
void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name; // failure messages name the case
}

FileIdentity with(FileIdentity identity, const std::function<void(FileIdentity&)>& change) {
    change(identity);
    return identity;
}

class HashCacheTrust : public testing::TestWithParam<TrustCase> {};

TEST_P(HashCacheTrust, OnlyAnUnchangedSettledFileKeepsItsHash) {
    const TrustCase& c = GetParam();
    HashCache cache(QStringLiteral("/site"));
    cache.insert(QStringLiteral("index.html"), HashCache::Entry{c.stored, QByteArray(32, 'h'), hashedAt});
    const HashCache::Entry* entry = cache.trusted(QStringLiteral("index.html"), c.now);
    EXPECT_EQ(entry != nullptr, c.trusted);
    EXPECT_EQ(cache.trusted(QStringLiteral("other.html"), c.now), nullptr);
}

const TrustCase trustCases[] = {
    {"unchanged", settledFile, settledFile, true},
    {"other device (another machine, another disk)", settledFile,
     with(settledFile, [](FileIdentity& f) { f.device += 1; }), false},
    {"other inode (a copy put in its place)", settledFile,
     with(settledFile, [](FileIdentity& f) { f.inode += 1; }), false},
    {"other size", settledFile, with(settledFile, [](FileIdentity& f) { f.size += 1; }), false},
    {"other modification time", settledFile, with(settledFile, [](FileIdentity& f) { f.modifiedNs += 1; }),
     false},
    {"rewritten, modification time restored: only the change time moved", settledFile,
     with(settledFile, [](FileIdentity& f) { f.changedNs += 1; }), false},
    // Racy: written in the same tick as it was hashed, a later write in that tick would leave all as it is.
    {"changed at the moment it was hashed",
     with(settledFile, [](FileIdentity& f) { f.changedNs = hashedAt; }),
     with(settledFile, [](FileIdentity& f) { f.changedNs = hashedAt; }), false},
    {"changed a millisecond before it was hashed",
     with(settledFile, [](FileIdentity& f) { f.changedNs = hashedAt - 1'000'017; }),
     with(settledFile, [](FileIdentity& f) { f.changedNs = hashedAt - 1'000'017; }), false},
    {"modified after it was hashed (a time in the future)",
     with(settledFile, [](FileIdentity& f) { f.modifiedNs = hashedAt + 3600 * second; }),
     with(settledFile, [](FileIdentity& f) { f.modifiedNs = hashedAt + 3600 * second; }), false},
    // A file system that keeps whole seconds: a second before the hashing is still the same tick, or the
    // next.
    {"whole-second times, a second before it was hashed",
     with(settledFile,
          [](FileIdentity& f) { f.modifiedNs = f.changedNs = (hashedAt / second - 1) * second; }),
     with(settledFile,
          [](FileIdentity& f) { f.modifiedNs = f.changedNs = (hashedAt / second - 1) * second; }),
     false},
    {"whole-second times, ten seconds before it was hashed",
     with(settledFile,
          [](FileIdentity& f) { f.modifiedNs = f.changedNs = (hashedAt / second - 10) * second; }),
     with(settledFile,
          [](FileIdentity& f) { f.modifiedNs = f.changedNs = (hashedAt / second - 10) * second; }),
     true},
};

INSTANTIATE_TEST_SUITE_P(HashCache, HashCacheTrust, testing::ValuesIn(trustCases), caseName<TrustCase>);

// ---- The stored form
// ---------------------------------------------------------------------------------------

HashCache sampleCache(const QString& directory) {
    HashCache cache(directory);
    cache.insert(QStringLiteral("index.html"), HashCache::Entry{settledFile, QByteArray(32, 'a'), hashedAt});
    cache.insert(QStringLiteral("é/deep/style.css"),
                 HashCache::Entry{with(settledFile, [](FileIdentity& f) { f.inode = 99; }),
                                  QByteArray(32, 'b'), hashedAt - second});
    return cache;
}

// The bytes with the version field set to `version` and the checksum made right again, so that only the
// version tells them apart.
QByteArray withVersion(QByteArray bytes, quint32 version) {
    qToLittleEndian(version, bytes.data() + 8);
    bytes.chop(32);
    return bytes + BundleBuilder::blake3(bytes);
}

TEST(HashCacheFormat, ReadsBackWhatItWroteAndNothingDamagedOrForeign) {
    const QString directory = QStringLiteral("/home/someone/site");
    const QByteArray bytes = sampleCache(directory).encode();

    const std::optional<HashCache> back = HashCache::decode(bytes, directory);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2);
    const HashCache::Entry* deep = back->trusted(QStringLiteral("é/deep/style.css"),
                                                 with(settledFile, [](FileIdentity& f) { f.inode = 99; }));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->hash, QByteArray(32, 'b'));
    EXPECT_EQ(deep->hashedAtNs, hashedAt - second);

    QByteArray flipped = bytes;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
    const std::pair<const char*, QByteArray> unusable[] = {
        {"empty", QByteArray()},
        {"cut short", bytes.left(bytes.size() - 1)},
        {"one byte flipped", flipped},
        {"not a cache", QByteArray("plain text that is long enough to hold a header and a checksum....")},
        {"a later version", withVersion(bytes, HashCache::formatVersion + 1)},
    };
    for (const auto& [name, damaged] : unusable) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HashCache::decode(damaged, directory));
    }
    EXPECT_TRUE(HashCache::decode(withVersion(bytes, HashCache::formatVersion),
                                  directory)); // the rewrite alone spoils nothing
    EXPECT_FALSE(HashCache::decode(bytes, QStringLiteral("/home/someone/other-site")));
}

// ---- Bundles with the cache
// --------------------------------------------------------------------------------

#if defined(Q_OS_LINUX)

// Bytes this process has read through read(2) and its kin, all threads together.
qint64 bytesReadSoFar() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:")) {
            return line.mid(6).trimmed().toLongLong();
        }
    }
    return -1;
}

void setModifiedNs(const QString& path, qint64 modifiedNs) {
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(modifiedNs / second), long(modifiedNs % second)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

constexpr qsizetype fileSize = 256 * 1024;

// A small site whose files are each larger than anything else a bundle reads (the cache file, a few hundred
// bytes), so the bytes read tell which files were read.
struct Site {
    TempHome home;
    QString path = home.makeDir(QStringLiteral("site"));
    QString cacheFolder = HashCache::defaultFolder();
    QStringList files = {QStringLiteral("index.html"), QStringLiteral("css/site.css"),
                         QStringLiteral("js/app.js")};

    // With `pages`, as many small files page-0.html ... besides.
    explicit Site(int pages = 0) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            home.writeFile(QStringLiteral("site/") + files[i], QByteArray(fileSize, char('a' + i)));
        }
        for (int i = 0; i < pages; ++i) {
            files.append(QStringLiteral("page-%1.html").arg(i));
            home.writeFile(QStringLiteral("site/") + files.last(), QByteArray::number(i));
        }
        waitUntilSettled();
    }
    [[nodiscard]] QString file(qsizetype i) const { return QDir(path).filePath(files[i]); }
    [[nodiscard]] QString cacheFile() const {
        return HashCache::filePath(cacheFolder, QFileInfo(path).canonicalFilePath());
    }
    // Until every file's times lie far enough behind the clock for a hash taken now to be kept as settled.
    void waitUntilSettled() const {
        for (qsizetype i = 0; i < files.size(); ++i) {
            for (int tries = 0; tries < 500; ++tries) {
                const std::optional<FileIdentity> identity = FileIdentities::of(file(i));
                if (identity && HashCache::settled(*identity, FileIdentities::nowNs())) {
                    break;
                }
                QThread::msleep(10);
            }
        }
    }
    // A bundle with the cache, and the bytes read to make it.
    std::pair<Bundle, qint64> cachedBundle() const {
        const qint64 before = bytesReadSoFar();
        Bundle bundle = createBundleBlocking(path, cacheFolder);
        return {bundle, bytesReadSoFar() - before};
    }
    [[nodiscard]] Bundle uncachedBundle() const { return createBundleBlocking(path, QString()); }
};

TEST(HashCacheBundle, UnchangedFilesAreNotReadAgainAndGiveTheSameBundle) {
    const Site site;
    ASSERT_GE(bytesReadSoFar(), 0);
    const auto [cold, coldRead] = site.cachedBundle();
    EXPECT_GE(coldRead, 3 * fileSize);
    const auto [warm, warmRead] = site.cachedBundle();
    EXPECT_LT(warmRead, fileSize);
    EXPECT_EQ(warm.bytes, cold.bytes);
    EXPECT_EQ(warm.bytes, site.uncachedBundle().bytes);
    EXPECT_EQ(warm.totalBytes, 3 * fileSize);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(site.cacheFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u); // the owner's alone
}

struct ChangeCase {
    const char* name;
    std::function<void(const Site&)> beforeFirstBundle;
    std::function<void(const Site&)> afterFirstBundle;
    bool contentChanged;
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name; // failure messages name the case
}

class HashCacheChange : public testing::TestWithParam<ChangeCase> {};

// After the change the cached bundle is the one made from scratch, and the file concerned was read again.
TEST_P(HashCacheChange, TheFileIsReadAgainAndTheBundleIsRight) {
    const ChangeCase& c = GetParam();
    const Site site;
    if (c.beforeFirstBundle) {
        c.beforeFirstBundle(site);
    }
    const auto [first, firstRead] = site.cachedBundle();
    if (c.afterFirstBundle) {
        c.afterFirstBundle(site);
    }
    const auto [again, againRead] = site.cachedBundle();
    const Bundle fresh = site.uncachedBundle();
    EXPECT_EQ(again.bytes, fresh.bytes);
    EXPECT_EQ(again.hash != first.hash, c.contentChanged);
    EXPECT_GE(againRead, fileSize);
}

// The first file rewritten with other bytes of the same length, its modification time set back.
void rewriteKeepingSizeAndTime(const Site& site) {
    const QString path = site.file(0);
    const std::optional<FileIdentity> before = FileIdentities::of(path);
    ASSERT_TRUE(before);
    site.home.writeFile(QStringLiteral("site/") + site.files[0], QByteArray(fileSize, 'z'));
    setModifiedNs(path, before->modifiedNs);
    const std::optional<FileIdentity> after = FileIdentities::of(path);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size, before->size);
    ASSERT_EQ(after->modifiedNs, before->modifiedNs);
}

// The folder moved away and another put in its place with the same names, sizes and modification times but
// other bytes in the first file, as a restore from a backup or a copy from another machine would.
void replaceWithACopy(const Site& site) {
    const QString moved = site.path + QStringLiteral("-old");
    ASSERT_TRUE(QDir().rename(site.path, moved));
    for (qsizetype i = 0; i < site.files.size(); ++i) {
        const QString original = QDir(moved).filePath(site.files[i]);
        const std::optional<FileIdentity> identity = FileIdentities::of(original);
        ASSERT_TRUE(identity);
        site.home.writeFile(QStringLiteral("site/") + site.files[i],
                            i == 0 ? QByteArray(fileSize, 'z') : readFileBytes(original));
        setModifiedNs(site.file(i), identity->modifiedNs);
    }
}

const ChangeCase changeCases[] = {
    {"same size, modification time restored", nullptr, rewriteKeepingSizeAndTime, true},
    {"replaced by a copy with the same times", nullptr, replaceWithACopy, true},
    // Its time lies after the hashing, so a write in the meantime could not show: never kept as settled.
    {"racy: modified after it was hashed",
     [](const Site& site) { setModifiedNs(site.file(0), FileIdentities::nowNs() + 3600 * second); }, nullptr,
     false},
};

INSTANTIATE_TEST_SUITE_P(HashCache, HashCacheChange, testing::ValuesIn(changeCases), caseName<ChangeCase>);

struct UnusableCacheCase {
    const char* name;
    // The cache file's new bytes, from its present ones and the site.
    std::function<QByteArray(const QByteArray& stored, const Site& site)> spoil;
};
void PrintTo(const UnusableCacheCase& c, std::ostream* os) {
    *os << c.name; // failure messages name the case
}

// A well-formed cache for `owner` that vouches for every file of the site as it is now, with a wrong hash.
QByteArray forgedCache(const Site& site, const QString& owner) {
    HashCache cache(owner);
    for (qsizetype i = 0; i < site.files.size(); ++i) {
        const std::optional<FileIdentity> identity = FileIdentities::of(site.file(i));
        cache.insert(site.files[i], HashCache::Entry{*identity, BundleBuilder::blake3("forged"),
                                                     FileIdentities::nowNs() + 3600 * second});
    }
    return cache.encode();
}

class HashCacheUnusable : public testing::TestWithParam<UnusableCacheCase> {};

TEST_P(HashCacheUnusable, IsIgnoredAndRebuilt) {
    const Site site;
    (void)site.cachedBundle();
    QFile file(site.cacheFile());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray spoilt = GetParam().spoil(file.readAll(), site);
    ASSERT_TRUE(file.resize(0));
    ASSERT_EQ(file.write(spoilt), spoilt.size());
    file.close();

    const auto [bundle, read] = site.cachedBundle();
    EXPECT_EQ(bundle.bytes, site.uncachedBundle().bytes);
    EXPECT_GE(read, 3 * fileSize);
    EXPECT_EQ(HashCache::load(site.cacheFolder, QFileInfo(site.path).canonicalFilePath()).size(), 3);
}

const UnusableCacheCase unusableCases[] = {
    {"a byte of the last hash flipped",
     [](QByteArray stored, const Site&) {
         const qsizetype last = stored.size() - 32 - 1;
         stored[last] = char(stored[last] ^ 0x40);
         return stored;
     }},
    {"cut short", [](const QByteArray& stored, const Site&) { return stored.left(stored.size() / 2); }},
    {"not a cache", [](const QByteArray& stored, const Site&) { return QByteArray(stored.size(), 'x'); }},
    {"the cache of another directory",
     [](const QByteArray&, const Site& site) {
         return forgedCache(site, site.path + QStringLiteral("-other"));
     }},
    {"a later version",
     [](const QByteArray&, const Site& site) {
         return withVersion(forgedCache(site, QFileInfo(site.path).canonicalFilePath()),
                            HashCache::formatVersion + 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(HashCache, HashCacheUnusable, testing::ValuesIn(unusableCases),
                         caseName<UnusableCacheCase>);

TEST(HashCacheBundle, AppendsWhatABundleLearnedAndWritesTheFileWholeWhenTheRecordsAddUp) {
    const Site site(40);
    const QString directory = QFileInfo(site.path).canonicalFilePath();
    const auto stored = [&site]() { return readFileBytes(site.cacheFile()); };
    // The size of the cache written whole, without records.
    const auto wholeSize = [&]() { return HashCache::load(site.cacheFolder, directory).encode().size(); };
    (void)site.cachedBundle();
    const QByteArray first = stored();
    ASSERT_EQ(first.size(), wholeSize());

    // One page changed: a record of it is appended, and read back it vouches for the page as it is now.
    site.home.writeFile(QStringLiteral("site/page-0.html"), "changed");
    site.waitUntilSettled();
    EXPECT_EQ(site.cachedBundle().first.bytes, site.uncachedBundle().bytes);
    const QByteArray changed = stored();
    EXPECT_TRUE(changed.startsWith(first));
    EXPECT_GT(changed.size(), first.size());
    EXPECT_LT(changed.size() - first.size(), 150);
    const HashCache loaded = HashCache::load(site.cacheFolder, directory);
    const HashCache::Entry* page =
        loaded.trusted(QStringLiteral("page-0.html"), *FileIdentities::of(site.file(3)));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->hash, BundleBuilder::blake3("changed"));

    // A page removed: its removal is appended too.
    ASSERT_TRUE(QFile::remove(site.file(4)));
    (void)site.cachedBundle();
    EXPECT_TRUE(stored().startsWith(changed));
    EXPECT_EQ(HashCache::load(site.cacheFolder, directory).size(), 42);
    EXPECT_FALSE(HashCache::load(site.cacheFolder, directory).contains(QStringLiteral("page-1.html")));

    // A record cut short by a crash ends what is read: the removal is lost, the rest stands, and the next
    // save writes the file whole.
    QFile file(site.cacheFile());
    ASSERT_TRUE(file.resize(file.size() - 3));
    EXPECT_TRUE(HashCache::load(site.cacheFolder, directory).contains(QStringLiteral("page-1.html")));
    EXPECT_NE(HashCache::load(site.cacheFolder, directory)
                  .trusted(QStringLiteral("page-0.html"), *FileIdentities::of(site.file(3))),
              nullptr);
    EXPECT_EQ(site.cachedBundle().first.bytes, site.uncachedBundle().bytes);
    EXPECT_EQ(stored().size(), wholeSize());
    EXPECT_EQ(HashCache::load(site.cacheFolder, directory).size(), 42);

    // Changes whose records would outgrow a quarter of the file are written whole at once.
    for (int i = 2; i < 40; i += 2) {
        site.home.writeFile(QStringLiteral("site/page-%1.html").arg(i), "many");
    }
    site.waitUntilSettled();
    EXPECT_EQ(site.cachedBundle().first.bytes, site.uncachedBundle().bytes);
    EXPECT_EQ(stored().size(), wholeSize());
}

TEST(HashCacheBundle, KeepsOnlyTheFilesOfTheLastBundleAndALimitedNumberOfDirectories) {
    const Site site;
    (void)site.cachedBundle();
    ASSERT_TRUE(QFile::remove(site.file(2)));
    (void)site.cachedBundle();
    EXPECT_EQ(HashCache::load(site.cacheFolder, QFileInfo(site.path).canonicalFilePath()).size(), 2);

    for (int i = 0; i <= HashCache::maxDirectories; ++i) {
        const QString name = QStringLiteral("many/%1/page.html").arg(i);
        site.home.writeFile(name, "page");
        (void)createBundleBlocking(QFileInfo(QDir(site.home.path()).filePath(name)).absolutePath(),
                                   site.cacheFolder);
    }
    EXPECT_EQ(QDir(site.cacheFolder).entryList(QDir::Files).size(), HashCache::maxDirectories);
}

#endif

} // namespace
