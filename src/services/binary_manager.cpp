#include "services/binary_manager.h"

#include "base/app_config.h"
#include "net/http_request.h"
#include "platform/binary_names.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/errors.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

namespace {

const QString bunName = QStringLiteral("bun");

// What a finished download hands to every caller that waited for it.
struct Outcome {
    std::exception_ptr error;
};

Exception downloadError(const QString& reason) {
    return Exception(QStringLiteral("Failed to download %1: %2").arg(bunName, reason));
}

// One caller waiting for the download.
struct Waiter {
    AsyncUtils::Completer<Outcome> done;
    BinaryManager::DownloadProgress onProgress;
    BinaryManager::CancelCheck isCancelled;
};

// One download under way; callers that arrive meanwhile wait for it instead of starting their own, and hear
// of its progress as its starter does.
struct SharedDownload {
    QList<Waiter> waiters;
    qint64 received = 0;
    qint64 total = -1;

    // A caller joins: it is told at once how far the download has come.
    void join(Waiter waiter) {
        if (waiter.onProgress) {
            waiter.onProgress(received, total);
        }
        waiters.append(std::move(waiter));
    }
    void tell(qint64 newReceived, qint64 newTotal) {
        received = newReceived;
        total = newTotal;
        // A copy: a listener may start another caller, which joins this list.
        const QList<Waiter> current = waiters;
        for (const Waiter& waiter : current) {
            if (waiter.onProgress) {
                waiter.onProgress(received, total);
            }
        }
    }
    // Lets every caller that cancelled go at once; true when nobody waits any more.
    bool releaseCancelled() {
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (it->isCancelled && it->isCancelled()) {
                it->done.complete({std::make_exception_ptr(downloadError(QStringLiteral("cancelled")))});
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        return waiters.isEmpty();
    }
    void finish(const Outcome& outcome) {
        for (const Waiter& waiter : std::as_const(waiters)) {
            waiter.done.complete(outcome);
        }
        waiters.clear();
    }
};

// Process-wide, like the configuration: instances of BinaryManager are cheap and independent.
std::optional<QString>& cachedBunPath() {
    static std::optional<QString> path;
    return path;
}

BinaryManager::Limits& limitsSetting() {
    static BinaryManager::Limits limits;
    return limits;
}

std::shared_ptr<SharedDownload>& downloadUnderWay() {
    static std::shared_ptr<SharedDownload> download;
    return download;
}

QString binariesDirectory() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                               .filePath(QStringLiteral("binaries"));
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
    }
    return folder;
}

// A checksum we can check a download against: 64 hex digits.
bool isSha256(const QString& text) {
    static const QString digits = QStringLiteral("0123456789abcdef");
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return digits.contains(c); });
}

// What an archive without a usable executable fails with; nothing is installed then.
Exception unusableArchive(const QString& why) {
    return Exception(QStringLiteral("The downloaded Bun %1 %2, so it was not installed.")
                         .arg(QLatin1String(BinaryManager::bunVersion), why));
}

// Whether a zip entry is a regular file: its Unix mode says so, or it carries no file type at all (an archive
// made without Unix attributes).
bool isRegularFile(const QuaZipFileInfo64& info) {
    constexpr quint32 typeMask = 0170000;
    constexpr quint32 regular = 0100000;
    const quint32 type = (info.externalAttr >> 16) & typeMask;
    return type == 0 || type == regular;
}

// Inflates the current entry of `zip` into `partial`, refusing more than `maxBytes`.
void unpackEntry(QuaZip& zip, const QString& entry, const QString& partial, qint64 maxBytes) {
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Exception(QStringLiteral("Cannot read %1 from the archive (zip error %2)")
                            .arg(entry)
                            .arg(file.getZipError()));
    }
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemException(
            QStringLiteral("Cannot write file, path = '%1' (%2)").arg(partial, out.errorString()));
    }
    constexpr qint64 chunk = qint64(1024) * 1024;
    qint64 written = 0;
    while (true) {
        // One byte past the cap tells an entry that is exactly at the cap from one beyond it.
        const QByteArray piece = file.read(std::min(chunk, maxBytes - written + 1));
        if (piece.isEmpty()) {
            break;
        }
        written += piece.size();
        if (written > maxBytes) {
            throw unusableArchive(QStringLiteral("unpacks to more than ") + DataSize::limitText(maxBytes));
        }
        if (out.write(piece) != piece.size()) {
            throw FileSystemException(
                QStringLiteral("Cannot write file, path = '%1' (%2)").arg(partial, out.errorString()));
        }
    }
    file.close();
    if (file.getZipError() != UNZ_OK) {
        throw Exception(QStringLiteral("Cannot read %1 from the archive (zip error %2)")
                            .arg(entry)
                            .arg(file.getZipError()));
    }
    out.close();
    out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                       QFileDevice::ExeOther);
}

// Worker side: checks the download, then writes the executable. Nothing is written unless the checksum
// matches. The file appears under its final name only once complete and executable, so a half-written
// file never counts as installed.
void installFromArchive(const QByteArray& archive, const QString& expectedSha256, const QString& folder,
                        const QString& executable, qint64 maxUnpackedBytes) {
    const QString actual =
        QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    if (actual != expectedSha256) {
        throw Exception(
            QStringLiteral("The downloaded Bun %1 does not match its published checksum, so it was "
                           "not installed. Try again later; if it keeps happening, something "
                           "between this computer and the release host alters the download.")
                .arg(QLatin1String(BinaryManager::bunVersion)));
    }

    QByteArray bytes = archive;
    QBuffer buffer(&bytes);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip)) {
        throw Exception(
            QStringLiteral("Cannot read the %1 archive (zip error %2)").arg(bunName).arg(zip.getZipError()));
    }
    const QString suffix = QLatin1Char('/') + executable;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString entry = zip.getCurrentFileName();
        if (entry != executable && !entry.endsWith(suffix)) {
            continue;
        }
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            throw Exception(QStringLiteral("Cannot read %1 from the archive (zip error %2)")
                                .arg(entry)
                                .arg(zip.getZipError()));
        }
        // A link would install a file holding the link's target as its text: a runtime that cannot start.
        if (!isRegularFile(info)) {
            throw unusableArchive(
                QStringLiteral("holds %1 as something other than a regular file").arg(entry));
        }
        if (!QDir().mkpath(folder)) {
            throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
        }
        const QString target = QDir(folder).filePath(executable);
        const QString partial = target + QStringLiteral(".part");
        try {
            unpackEntry(zip, entry, partial, maxUnpackedBytes);
        } catch (...) {
            QFile::remove(partial);
            throw;
        }
        QFile::remove(target);
        if (!QFile::rename(partial, target)) {
            QFile::remove(partial);
            throw FileSystemException(QStringLiteral("Cannot rename file to, path = '%1'").arg(target));
        }
        return;
    }
    throw unusableArchive(QStringLiteral("holds no %1 executable").arg(executable));
}

QCoro::Task<> downloadBun(QString folder, QString executable, std::shared_ptr<SharedDownload> shared) {
    // Without a checksum nothing downloaded could be trusted: say so rather than fetch it.
    const QString archiveName = BinaryNames::bunReleaseArchive();
    const QString expected = AppConfig::bunSha256();
    if (!isSha256(expected)) {
        throw downloadError(QStringLiteral("no known checksum for ") + archiveName);
    }
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
    }
    const QUrl url(AppConfig::bunReleaseHost() + QStringLiteral("/oven-sh/bun/releases/download/bun-v") +
                   QLatin1String(BinaryManager::bunVersion) + QLatin1Char('/') + archiveName);
    const BinaryManager::Limits limits = limitsSetting();
    NetworkUtils::ReadOptions options;
    options.idleLimit = limits.idle;
    options.answerLimit = limits.whole;
    options.minAnswerRate = limits.minRate;
    options.maxBodyBytes = limits.maxBytes;
    options.onDownloadProgress = [shared](qint64 received, qint64 total) { shared->tell(received, total); };
    // Once every caller has cancelled, the download ends, and a caller that comes later starts a new one.
    options.isCancelled = [shared]() {
        if (!shared->releaseCancelled()) {
            return false;
        }
        if (downloadUnderWay() == shared) {
            downloadUnderWay().reset();
        }
        return true;
    };
    // Its own connections, closed when it ends; a release host may redirect to a mirror, never to plain HTTP
    // from https.
    QObject connections;
    auto fetching = HttpRequest::fetch({.url = url, .redirects = HttpRequest::Redirects::noDowngrade},
                                       std::move(options), &connections);
    HttpPost::Response read = co_await std::move(fetching);
    switch (read.outcome) {
    case NetworkUtils::WaitOutcome::timedOut:
        if (read.limit == limits.whole && limits.whole != limits.idle) {
            throw downloadError(
                QStringLiteral("too slow: not complete within %1 seconds and a second for every %2")
                    .arg(NetworkUtils::secondsText(limits.whole), DataSize::limitText(limits.minRate)));
        }
        throw downloadError(
            QStringLiteral("no data received for %1 seconds").arg(NetworkUtils::secondsText(limits.idle)));
    case NetworkUtils::WaitOutcome::tooLarge:
        throw downloadError(QStringLiteral("larger than ") + DataSize::limitText(limits.maxBytes));
    case NetworkUtils::WaitOutcome::cancelled:
        throw downloadError(QStringLiteral("cancelled"));
    case NetworkUtils::WaitOutcome::finished:
        break;
    }
    if (read.status && *read.status != 200) {
        throw downloadError(QString::number(*read.status));
    }
    // A body cut off on the way is a network failure: reporting it as a checksum mismatch would send the user
    // looking for tampering.
    if (!read.error.isEmpty()) {
        throw downloadError(read.error);
    }
    qCInfo(lcBinaries).noquote() << "Downloaded" << url.toString() << "(" << read.body.size() << "bytes)";
    auto install = AsyncUtils::runInWorker(
        [archive = std::move(read.body), expected, folder, executable, cap = limits.maxUnpackedBytes] {
            installFromArchive(archive, expected, folder, executable, cap);
        });
    co_await std::move(install);
}

// Runs the download for whoever waits for it, then tells each of them how it ended.
QCoro::Task<> runDownload(QString folder, QString executable, std::shared_ptr<SharedDownload> shared) {
    Outcome outcome;
    try {
        co_await downloadBun(folder, executable, shared);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    if (downloadUnderWay() == shared) {
        downloadUnderWay().reset();
    }
    shared->finish(outcome);
}

} // namespace

void BinaryManager::setLimits(Limits limits) {
    limitsSetting() = limits;
}

BinaryManager::Limits BinaryManager::limits() {
    return limitsSetting();
}

QCoro::Task<QString> BinaryManager::getBunPath(DownloadProgress onProgress, CancelCheck isCancelled) {
    std::optional<QString>& cached = cachedBunPath();
    if (cached && QFileInfo::exists(*cached)) {
        co_return *cached;
    }
    const QString folder =
        QDir(binariesDirectory()).filePath(bunName + QLatin1Char('-') + QLatin1String(bunVersion));
    const QString executable = BinaryNames::executableName(bunName);
    const QString path = QDir(folder).filePath(executable);

    if (!QFileInfo::exists(path)) {
        Waiter waiter;
        waiter.onProgress = std::move(onProgress);
        waiter.isCancelled = std::move(isCancelled);
        const AsyncUtils::Completer<Outcome> done = waiter.done;
        std::shared_ptr<SharedDownload> shared = downloadUnderWay();
        const bool starts = !shared;
        if (starts) {
            shared = std::make_shared<SharedDownload>();
            downloadUnderWay() = shared;
        }
        // Joined before the download starts: a download that fails at once still finds its starter waiting.
        shared->join(std::move(waiter));
        if (starts) {
            AsyncUtils::startUnawaited(runDownload(folder, executable, shared),
                                       QStringLiteral("Downloading the runtime"));
        }
        const Outcome outcome = co_await done;
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
    }
    cachedBunPath() = path;
    co_return path;
}
