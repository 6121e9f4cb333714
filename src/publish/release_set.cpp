/*
 * Keeps the releases of a web root through a ReleaseFiles, so the same steps serve a local folder
 * or a server. stage() writes a new release as "<id>.partial", renames it to "<id>" and writes its
 * manifest last. releases() lists only folders with a readable manifest, so a release counts as
 * whole only after all of that. makeLive() or discard() then acts on the staged id.
 * switchCurrent() repoints the relative `current` link by renaming a fresh link over it, and
 * prune() trims old releases once a new one is live.
 */
#include "publish/release_set.h"

#include "protocol/bundle_files.h"
#include "utils/errors.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

// currentId() reads the link's own text, so the link switchCurrent writes must begin with this
// name and "/".
const QString releasesFolder = QStringLiteral("releases");
const QString currentName = QStringLiteral("current");
const QString manifestSuffix = QStringLiteral(".manifest");
// A release being written; left behind only by a crash or a lost connection, and removed by the next launch.
const QString partialSuffix = QStringLiteral(".partial");
// A release's id begins with the moment it was made, in UTC, to the millisecond.
const QString idTime = QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'");

// Only the bundle hash and one path per content hash are kept; the sizes the manifest also holds
// are not read back, and when two files share a hash the last one listed is kept.
struct Manifest {
    QString bundleHash;
    QHash<QString, QString> pathByHash; // one file of the release for each content it holds
};

// Null when the file could not be read or has no non-empty "bundle" text; text that is not JSON
// gives an empty object and so null too. An entry missing "hash" or "path" becomes empty text.
std::optional<Manifest> parseManifest(const std::optional<QByteArray>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    Manifest manifest;
    manifest.bundleHash = object.value(QLatin1String("bundle")).toString();
    if (manifest.bundleHash.isEmpty()) {
        return std::nullopt;
    }
    for (const QJsonValue& each : object.value(QLatin1String("files")).toArray()) {
        const QJsonObject entry = each.toObject();
        manifest.pathByHash.insert(entry.value(QLatin1String("hash")).toString(),
                                   entry.value(QLatin1String("path")).toString());
    }
    return manifest;
}

// Lists every file of the table, even several with one content; parseManifest keeps one path per
// hash, and any one of them is enough to carry that content over.
QByteArray manifestBytes(const QString& bundleHash, const FileTable& files) {
    QJsonArray entries;
    for (const BundleFile& each : files) {
        entries.append(QJsonObject{{QStringLiteral("path"), each.path},
                                   {QStringLiteral("hash"), each.hash},
                                   {QStringLiteral("size"), each.size}});
    }
    return QJsonDocument(
               QJsonObject{{QStringLiteral("bundle"), bundleHash}, {QStringLiteral("files"), entries}})
        .toJson(QJsonDocument::Compact);
}

// Text before the last "/", or empty when there is none (-1 is raised to 0): "/r/a/b.html" gives
// "/r/a", and "x" gives "".
QString parentOf(const QString& path) {
    return path.left(std::max<qsizetype>(0, path.lastIndexOf(QLatin1Char('/'))));
}

} // namespace

// keep is at least 1, so prune() always leaves the newest release as well as the live one.
ReleaseSet::ReleaseSet(std::shared_ptr<ReleaseFiles> files, QString root, int keep)
    : m_files(std::move(files))
    , m_root(QDir::cleanPath(std::move(root)))
    , m_keep(std::max(1, keep)) {}

// Avoids a doubled slash at the file system's top: root "/" gives "/current", and root "/srv/www"
// gives "/srv/www/current".
QString ReleaseSet::path(const QString& relative) const {
    return m_root == QLatin1String("/") ? m_root + relative : m_root + QLatin1Char('/') + relative;
}

// A name counts only when it ends in ".manifest", a folder of that id exists, and the manifest
// parses. That leaves out ".partial" folders and a folder whose manifest has not been written yet.
QList<ReleaseSet::Release> ReleaseSet::releases() const {
    const QString folder = path(releasesFolder);
    QStringList names = m_files->list(folder);
    names.sort();
    QList<Release> found;
    for (const QString& name : std::as_const(names)) {
        if (!name.endsWith(manifestSuffix)) {
            continue;
        }
        const QString id = name.chopped(manifestSuffix.size());
        if (m_files->kind(folder + QLatin1Char('/') + id) != ReleaseFiles::Kind::folder) {
            continue;
        }
        if (const std::optional<Manifest> manifest =
                parseManifest(m_files->read(folder + QLatin1Char('/') + name))) {
            found.append({id, manifest->bundleHash});
        }
    }
    return found; // ids begin with their time: sorted by name is oldest first
}

// Uses the link's text, not the path it resolves to: only "releases/<id>" gives an id, and
// anything else gives none. The id is not checked against the releases that exist.
std::optional<QString> ReleaseSet::currentId() const {
    const std::optional<QString> target = m_files->readLink(path(currentName));
    const QString prefix = releasesFolder + QLatin1Char('/');
    if (!target || !target->startsWith(prefix)) {
        return std::nullopt;
    }
    return target->mid(prefix.size());
}

// Walks from the newest, so when one bundle was published in several releases, the latest one is
// returned.
std::optional<QString> ReleaseSet::releaseOf(const QString& bundleHash) const {
    const QList<Release> all = releases();
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->bundleHash == bundleHash) {
            return it->id;
        }
    }
    return std::nullopt;
}

ReleaseSet::Outcome ReleaseSet::stage(const BundleBuilder::Bundle& bundle, const Progress& progress) {
    const std::function<bool()>& cancelled = progress.cancelled;
    const std::function<void(qint64)>& written = progress.written;
    const QString bundleHash = BundleBuilder::hashText(bundle.hash);
    const QString current = path(currentName);
    // A file or folder at `current` is refused before anything is written; no entry (a first
    // launch) or a link is accepted.
    const ReleaseFiles::Kind currentKind = m_files->kind(current);
    if (currentKind != ReleaseFiles::Kind::none && currentKind != ReleaseFiles::Kind::link) {
        throw FileSystemException(
            QStringLiteral("%1 is not a link to a release: move it away to publish here")
                .arg(QDir::toNativeSeparators(current)));
    }
    const QString releasesPath = path(releasesFolder);
    // Made first so that the partial release below has a parent; on a first launch releases() then
    // finds nothing.
    m_files->makeFolders(releasesPath);
    const QList<Release> existing = releases();
    Outcome outcome;
    // The same bundle as the newest release writes nothing and returns that release with reused
    // set, even when `current` points at an older one.
    if (!existing.isEmpty() && existing.last().bundleHash == bundleHash) {
        outcome.id = existing.last().id;
        outcome.reused = true;
        return outcome;
    }

    // Contents the live release holds, to carry over instead of writing them again.
    QHash<QString, QString> liveFileByHash;
    // Only the live release's manifest is read: a content held only by older releases is written
    // again.
    if (const std::optional<QString> id = currentId()) {
        const QString release = releasesPath + QLatin1Char('/') + *id;
        if (const std::optional<Manifest> live = parseManifest(m_files->read(release + manifestSuffix))) {
            for (auto it = live->pathByHash.cbegin(); it != live->pathByHash.cend(); ++it) {
                liveFileByHash.insert(it.key(), release + QLatin1Char('/') + it.value());
            }
        }
    }

    // Ids sort as the releases were made, even when the clock stepped back or two came in one millisecond.
    QDateTime at = QDateTime::currentDateTimeUtc();
    if (!existing.isEmpty()) {
        // The time is the id's text before its first "-".
        QDateTime newest = QDateTime::fromString(existing.last().id.section(QLatin1Char('-'), 0, 0), idTime);
        // The "Z" in the format is a literal, so the parsed time is marked UTC by hand before it
        // is compared with now.
        newest.setTimeSpec(Qt::UTC);
        // When the newest id's time is at or after now, the new one takes that time plus 1 ms:
        // newest "...123Z" with the clock at "...120Z" gives "...124Z".
        if (newest.isValid() && at <= newest) {
            at = newest.addMSecs(1);
        }
    }
    at.setTimeSpec(Qt::UTC);
    // The time is fixed-width digits, so comparing ids by name orders them by time; the first 8
    // characters of the hash text follow the "-".
    outcome.id = at.toString(idTime) + QLatin1Char('-') + bundleHash.left(8);
    // A ".partial" left by an earlier crashed or cut-off launch is removed before this one writes
    // its own.
    for (const QString& name : m_files->list(releasesPath)) {
        if (name.endsWith(partialSuffix)) {
            m_files->removeAll(releasesPath + QLatin1Char('/') + name);
        }
    }
    const QString partial = releasesPath + QLatin1Char('/') + outcome.id + partialSuffix;
    const QString release = releasesPath + QLatin1Char('/') + outcome.id;
    // Turns a cancel into an exception so that the catch below cleans up as it does for any
    // failure.
    const auto check = [&cancelled]() {
        if (cancelled && cancelled()) {
            throw Exception(QStringLiteral("Launch cancelled"));
        }
    };
    try {
        const FileTable files = BundleFiles::fileTable(bundle);
        // A hash missing from the bundle's parts throws, and the catch below then removes the
        // partial release.
        const auto writeFile = [&](const QString& hash, const QString& target) {
            const auto source = bundle.parts.constFind(hash);
            if (source == bundle.parts.cend()) {
                throw Exception(QStringLiteral("The bundle has no part %1").arg(hash));
            }
            m_files->writePart(hash, *source, target, written);
            outcome.bytesCopied += source->size;
            ++outcome.filesCopied;
        };
        // Each distinct content is counted once, and those the live release holds are skipped.
        // This matches what the loop writes when every carry-over succeeds; a failed carry-over
        // written later is not counted here.
        if (progress.planned) {
            qint64 bytes = 0;
            QHash<QString, bool> counted;
            for (const BundleFile& file : files) {
                if (!liveFileByHash.contains(file.hash) && !counted.contains(file.hash)) {
                    counted.insert(file.hash, true);
                    bytes += bundle.parts.value(file.hash).size;
                }
            }
            progress.planned(bytes);
        }
        // Made up front so that a bundle with no files still gives a folder to rename.
        m_files->makeFolders(partial);
        QHash<QString, QString> writtenHere; // hash -> a file of this release that holds it
        QList<ReleaseFiles::CarryOver> carried;
        // Each parent folder is created once, however many files it holds.
        QHash<QString, bool> madeFolders;
        for (const BundleFile& file : files) {
            check();
            const QString target = partial + QLatin1Char('/') + file.path;
            const QString folder = parentOf(target);
            if (!madeFolders.contains(folder)) {
                m_files->makeFolders(folder);
                madeFolders.insert(folder, true);
            }
            // A content already written in this release comes before the live release's copy.
            // Example: two new files with hash h, the first is written and the second is carried
            // over from it.
            const QString from = writtenHere.value(file.hash, liveFileByHash.value(file.hash));
            if (!from.isEmpty()) {
                carried.append({from, target});
                continue;
            }
            writeFile(file.hash, target);
            writtenHere.insert(file.hash, target);
        }
        check();
        // Carry-overs run in one batch after every write, so the sources written above already
        // exist; filesLinked counts the ones that succeeded.
        if (!carried.isEmpty()) {
            const QList<ReleaseFiles::CarryOver> left = m_files->carryOver(carried);
            outcome.filesLinked = carried.size() - left.size();
            // Maps each target back to its hash, so a carry-over that failed can be written from
            // its part.
            const QHash<QString, QString> hashByTarget = [&files, &partial]() {
                QHash<QString, QString> byTarget;
                for (const BundleFile& file : files) {
                    byTarget.insert(partial + QLatin1Char('/') + file.path, file.hash);
                }
                return byTarget;
            }();
            for (const ReleaseFiles::CarryOver& each : left) {
                check();
                // Whatever the failed carry-over left at the target is removed before the part is
                // written there as a new file.
                m_files->removeAll(each.to);
                writeFile(hashByTarget.value(each.to), each.to);
            }
        }
        check();
        // The manifest is written after the rename, so releases() lists the release only once all
        // its files are in place.
        m_files->rename(partial, release);
        m_files->write(release + manifestSuffix, manifestBytes(bundleHash, files));
    } catch (...) {
        // A cancel or any other failure removes the partial folder and also the renamed release
        // and its manifest, for a failure during or after the rename; then the first exception is
        // rethrown.
        try {
            m_files->removeAll(partial);
            m_files->removeAll(release + manifestSuffix);
            m_files->removeAll(release);
        } catch (...) {
            // The first failure is the one to show; the next launch removes what is left.
        }
        throw;
    }
    return outcome;
}

// Switches before pruning: prune() reads currentId(), so the new release is kept as the live one.
void ReleaseSet::makeLive(const QString& id) {
    switchCurrent(id);
    prune();
}

// Does nothing for the live release; otherwise the manifest goes first, so the release stops being
// listed before its files are removed.
void ReleaseSet::discard(const QString& id) {
    if (currentId() == id) {
        return;
    }
    const QString release = path(releasesFolder) + QLatin1Char('/') + id;
    m_files->removeAll(release + manifestSuffix);
    m_files->removeAll(release);
}

ReleaseSet::Outcome ReleaseSet::publish(const BundleBuilder::Bundle& bundle,
                                        const std::function<bool()>& cancelled) {
    // stage() gets no planned or written callbacks here, only the cancel check.
    const Outcome outcome = stage(bundle, Progress{cancelled, {}, {}});
    if (outcome.reused) {
        // A reused release is switched to without pruning, since stage() added no release.
        switchCurrent(outcome.id);
    } else {
        makeLive(outcome.id);
    }
    return outcome;
}

// Only repoints `current`; nothing is pruned, so every release stays.
bool ReleaseSet::rollback(const QString& bundleHash) {
    const std::optional<QString> id = releaseOf(bundleHash);
    if (!id) {
        return false;
    }
    switchCurrent(*id);
    return true;
}

// A new link beside `current`, renamed over it: one step that a reader sees whole.
void ReleaseSet::switchCurrent(const QString& id) {
    // The temporary link's name carries the id, and any leftover from a failed switch is removed
    // so that symlink() writes to an empty path.
    const QString next = path(QStringLiteral(".current-") + id);
    m_files->removeAll(next);
    // The link text is relative ("releases/<id>"), which is the form currentId() reads back.
    m_files->symlink(releasesFolder + QLatin1Char('/') + id, next);
    try {
        m_files->replace(next, path(currentName));
    } catch (...) {
        // When the rename fails, the temporary link is removed and the rename's error is rethrown.
        try {
            m_files->removeAll(next);
        } catch (...) {
            // The switch's own failure is the one to show.
        }
        throw;
    }
}

// Walks newest first and keeps the first m_keep, plus the live release when it is older; the live
// one counts toward kept. With keep 2, releases A B C D and live B: D, C and B stay, and A goes.
void ReleaseSet::prune() {
    const QList<Release> all = releases();
    const std::optional<QString> live = currentId();
    const QString releasesPath = path(releasesFolder);
    qsizetype kept = 0;
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->id == live || kept < m_keep) {
            ++kept;
            continue;
        }
        // Manifest before folder, so a release removed halfway is no longer listed as whole.
        m_files->removeAll(releasesPath + QLatin1Char('/') + it->id + manifestSuffix);
        m_files->removeAll(releasesPath + QLatin1Char('/') + it->id);
    }
}
