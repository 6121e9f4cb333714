#include "publish/release_folder.h"

#include "protocol/bundle_files.h"
#include "utils/errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr auto releasesFolder = "releases";
constexpr auto currentName = "current";
constexpr auto manifestSuffix = ".manifest";
// A release being written; left behind only by a crash, and removed by the next launch.
constexpr auto partialSuffix = ".partial";
// A release's id begins with the moment it was made, in UTC, to the millisecond.
const QString idTime = QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'");

fs::path pathOf(const QString& path) {
    return fs::path(path.toStdU16String());
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

FileSystemException failure(const QString& what, const QString& path, const std::error_code& error) {
    return FileSystemException(
        QStringLiteral("%1 %2: %3").arg(what, native(path), QString::fromStdString(error.message())));
}

void removeAll(const QString& path) {
    std::error_code error;
    fs::remove_all(pathOf(path), error);
    if (error) {
        throw failure(QStringLiteral("Cannot remove"), path, error);
    }
}

struct Manifest {
    QString bundleHash;
    QHash<QString, QString> pathByHash; // one file of the release for each content it holds
};

std::optional<Manifest> readManifest(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(input.readAll()).object();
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

void writeManifest(const QString& file, const QString& bundleHash, const FileTable& files) {
    QJsonArray entries;
    for (const BundleFile& each : files) {
        entries.append(QJsonObject{{QStringLiteral("path"), each.path},
                                   {QStringLiteral("hash"), each.hash},
                                   {QStringLiteral("size"), each.size}});
    }
    QSaveFile output(file);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("bundle"), bundleHash}, {QStringLiteral("files"), entries}})
            .toJson(QJsonDocument::Compact);
    if (!output.open(QIODevice::WriteOnly) || output.write(bytes) != bytes.size() || !output.commit()) {
        throw FileSystemException(
            QStringLiteral("Cannot write %1: %2").arg(native(file), output.errorString()));
    }
}

// Copies a part into `target`, checked against its hash as it is read.
qint64 copyPart(const QString& hash, const BundleBuilder::PartSource& source, const QString& target) {
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemException(
            QStringLiteral("Cannot write %1: %2").arg(native(target), output.errorString()));
    }
    BundleBuilder::streamPart(hash, source, [&](const char* data, qsizetype size) {
        if (output.write(data, size) != size) {
            throw FileSystemException(
                QStringLiteral("Cannot write %1: %2").arg(native(target), output.errorString()));
        }
    });
    if (!output.flush()) {
        throw FileSystemException(
            QStringLiteral("Cannot write %1: %2").arg(native(target), output.errorString()));
    }
    return source.size;
}

} // namespace

ReleaseFolder::ReleaseFolder(QString root, int keep)
    : m_root(std::move(root))
    , m_keep(std::max(1, keep)) {}

QList<ReleaseFolder::Release> ReleaseFolder::releases() const {
    const QDir folder(QDir(m_root).filePath(QLatin1String(releasesFolder)));
    QList<Release> found;
    for (const QString& name :
         folder.entryList({QStringLiteral("*") + QLatin1String(manifestSuffix)}, QDir::Files, QDir::Name)) {
        const QString id = name.chopped(qsizetype(qstrlen(manifestSuffix)));
        if (!QFileInfo(folder.filePath(id)).isDir()) {
            continue;
        }
        if (const std::optional<Manifest> manifest = readManifest(folder.filePath(name))) {
            found.append({id, manifest->bundleHash});
        }
    }
    return found; // ids begin with their time: sorted by name is oldest first
}

std::optional<QString> ReleaseFolder::currentId() const {
    std::error_code error;
    const fs::path target =
        fs::read_symlink(pathOf(QDir(m_root).filePath(QLatin1String(currentName))), error);
    if (error) {
        return std::nullopt;
    }
    const QString text = QString::fromStdU16String(target.generic_u16string());
    const QString prefix = QLatin1String(releasesFolder) + QLatin1Char('/');
    if (!text.startsWith(prefix)) {
        return std::nullopt;
    }
    return text.mid(prefix.size());
}

ReleaseFolder::Outcome ReleaseFolder::publish(const BundleBuilder::Bundle& bundle,
                                              const std::function<bool()>& cancelled) {
    const QString bundleHash = BundleBuilder::hashText(bundle.hash);
    const QString current = QDir(m_root).filePath(QLatin1String(currentName));
    if (QFileInfo(current).exists() && !QFileInfo(current).isSymLink()) {
        throw FileSystemException(
            QStringLiteral("%1 is not a link to a release: move it away to publish here")
                .arg(native(current)));
    }
    const QString releasesPath = QDir(m_root).filePath(QLatin1String(releasesFolder));
    if (!QDir().mkpath(releasesPath)) {
        throw FileSystemException(QStringLiteral("Cannot create folder %1").arg(native(releasesPath)));
    }
    const QList<Release> existing = releases();
    Outcome outcome;
    if (!existing.isEmpty() && existing.last().bundleHash == bundleHash) {
        outcome.id = existing.last().id;
        outcome.reused = true;
        makeLive(outcome.id);
        return outcome;
    }

    // Contents the live release holds, to link instead of copying.
    const QDir releases(releasesPath);
    Manifest live;
    if (const std::optional<QString> id = currentId()) {
        live = readManifest(releases.filePath(*id + QLatin1String(manifestSuffix))).value_or(Manifest{});
        for (auto it = live.pathByHash.begin(); it != live.pathByHash.end(); ++it) {
            it.value() = releases.filePath(*id + QLatin1Char('/') + it.value());
        }
    }

    // Ids sort as the releases were made, even when the clock stepped back or two came in one millisecond.
    QDateTime at = QDateTime::currentDateTimeUtc();
    if (!existing.isEmpty()) {
        QDateTime newest = QDateTime::fromString(existing.last().id.section(QLatin1Char('-'), 0, 0), idTime);
        newest.setTimeSpec(Qt::UTC);
        if (newest.isValid() && at <= newest) {
            at = newest.addMSecs(1);
        }
    }
    at.setTimeSpec(Qt::UTC);
    outcome.id = at.toString(idTime) + QLatin1Char('-') + bundleHash.left(8);
    for (const QString& leftover : releases.entryList({QStringLiteral("*") + QLatin1String(partialSuffix)},
                                                      QDir::Dirs | QDir::Hidden)) {
        removeAll(releases.filePath(leftover));
    }
    const QString partial = releases.filePath(outcome.id + QLatin1String(partialSuffix));
    try {
        const FileTable files = BundleFiles::fileTable(bundle);
        QHash<QString, QString> written; // hash -> a file of this release that holds it
        for (const BundleFile& file : files) {
            if (cancelled && cancelled()) {
                throw Exception(QStringLiteral("Launch cancelled"));
            }
            const QString target = QDir(partial).filePath(file.path);
            if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
                throw FileSystemException(
                    QStringLiteral("Cannot create folder %1").arg(native(QFileInfo(target).absolutePath())));
            }
            const QString from = written.value(file.hash, live.pathByHash.value(file.hash));
            std::error_code error;
            if (!from.isEmpty()) {
                fs::create_hard_link(pathOf(from), pathOf(target), error);
                if (!error) {
                    ++outcome.filesLinked;
                    written.insert(file.hash, target);
                    continue;
                }
            }
            const auto source = bundle.parts.constFind(file.hash);
            if (source == bundle.parts.cend()) {
                throw Exception(QStringLiteral("The bundle has no part %1").arg(file.hash));
            }
            outcome.bytesCopied += copyPart(file.hash, *source, target);
            ++outcome.filesCopied;
            written.insert(file.hash, target);
        }
        std::error_code error;
        fs::rename(pathOf(partial), pathOf(releases.filePath(outcome.id)), error);
        if (error) {
            throw failure(QStringLiteral("Cannot rename"), partial, error);
        }
        writeManifest(releases.filePath(outcome.id + QLatin1String(manifestSuffix)), bundleHash, files);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(pathOf(partial), ignored);
        fs::remove_all(pathOf(releases.filePath(outcome.id)), ignored);
        throw;
    }
    makeLive(outcome.id);
    prune();
    return outcome;
}

bool ReleaseFolder::rollback(const QString& bundleHash) {
    const QList<Release> all = releases();
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->bundleHash == bundleHash) {
            makeLive(it->id);
            return true;
        }
    }
    return false;
}

// A new link beside `current`, renamed over it: one step that a reader sees whole.
void ReleaseFolder::makeLive(const QString& id) {
    const QString current = QDir(m_root).filePath(QLatin1String(currentName));
    const QString next = QDir(m_root).filePath(QStringLiteral(".current-") + id);
    std::error_code error;
    fs::remove(pathOf(next), error);
    fs::create_directory_symlink(pathOf(QLatin1String(releasesFolder) + QLatin1Char('/') + id), pathOf(next),
                                 error);
    if (error) {
        throw failure(QStringLiteral("Cannot create the link"), next, error);
    }
    fs::rename(pathOf(next), pathOf(current), error);
    if (error) {
        std::error_code ignored;
        fs::remove(pathOf(next), ignored);
        throw failure(QStringLiteral("Cannot switch"), current, error);
    }
}

void ReleaseFolder::prune() {
    const QList<Release> all = releases();
    const std::optional<QString> live = currentId();
    const QDir releasesDir(QDir(m_root).filePath(QLatin1String(releasesFolder)));
    qsizetype kept = 0;
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->id == live || kept < m_keep) {
            ++kept;
            continue;
        }
        QFile::remove(releasesDir.filePath(it->id + QLatin1String(manifestSuffix)));
        removeAll(releasesDir.filePath(it->id));
    }
}
