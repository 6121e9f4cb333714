#include "services/binary_manager.h"

#include "base/app_config.h"
#include "platform/binary_names.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/errors.h"
#include "net/http_request.h"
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

namespace {

const QString bunName = QStringLiteral("bun");

// What a finished download hands to every caller that waited for it.
struct Outcome {
    std::exception_ptr error;
};

// One download under way; callers that arrive meanwhile wait for it instead of starting their own, and hear
// of its progress as its starter does.
struct SharedDownload {
    QList<AsyncUtils::Completer<Outcome>> waiters;
    QList<BinaryManager::DownloadProgress> listeners;
    qint64 received = 0;
    qint64 total = -1;

    // A caller joins: it is told at once how far the download has come.
    void listen(const BinaryManager::DownloadProgress& onProgress) {
        if (onProgress) {
            listeners.append(onProgress);
            onProgress(received, total);
        }
    }
    void tell(qint64 newReceived, qint64 newTotal) {
        received = newReceived;
        total = newTotal;
        // A copy: a listener may start another caller, which joins this list.
        const QList<BinaryManager::DownloadProgress> current = listeners;
        for (const auto& listener : current) {
            listener(received, total);
        }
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

Exception downloadError(const QString& reason) {
    return Exception(QStringLiteral("Failed to download %1: %2").arg(bunName, reason));
}

// A checksum we can check a download against: 64 hex digits.
bool isSha256(const QString& text) {
    static const QString digits = QStringLiteral("0123456789abcdef");
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return digits.contains(c); });
}

// Worker side: checks the download, then writes the executable. Nothing is written unless the checksum
// matches. The file appears under its final name only once complete and executable, so a half-written
// file never counts as installed.
void installFromArchive(const QByteArray& archive, const QString& expectedSha256, const QString& folder,
                        const QString& executable) {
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
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Exception(QStringLiteral("Cannot read %1 from the archive (zip error %2)")
                                .arg(entry)
                                .arg(file.getZipError()));
        }
        const QByteArray content = file.readAll();
        file.close();
        if (file.getZipError() != UNZ_OK) {
            throw Exception(QStringLiteral("Cannot read %1 from the archive (zip error %2)")
                                .arg(entry)
                                .arg(file.getZipError()));
        }
        if (!QDir().mkpath(folder)) {
            throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
        }
        const QString target = QDir(folder).filePath(executable);
        const QString partial = target + QStringLiteral(".part");
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) {
            throw FileSystemException(
                QStringLiteral("Cannot write file, path = '%1' (%2)").arg(partial, out.errorString()));
        }
        out.close();
        out.setPermissions(out.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                           QFileDevice::ExeOther);
        QFile::remove(target);
        if (!QFile::rename(partial, target)) {
            throw FileSystemException(QStringLiteral("Cannot rename file to, path = '%1'").arg(target));
        }
        return;
    }
    // An archive without the executable installs nothing; starting it then fails in the caller.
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
    options.maxBodyBytes = limits.maxBytes;
    options.onDownloadProgress = [shared](qint64 received, qint64 total) { shared->tell(received, total); };
    // Its own connections, closed when it ends; a release host may redirect to a mirror, never to plain HTTP
    // from https.
    QObject connections;
    auto fetching = HttpRequest::fetch({.url = url, .redirects = HttpRequest::Redirects::noDowngrade},
                                       std::move(options), &connections);
    HttpPost::Response read = co_await std::move(fetching);
    switch (read.outcome) {
    case NetworkUtils::WaitOutcome::timedOut:
        throw downloadError(
            QStringLiteral("no data received for %1 seconds").arg(NetworkUtils::secondsText(limits.idle)));
    case NetworkUtils::WaitOutcome::tooLarge:
        throw downloadError(QStringLiteral("larger than ") + DataSize::limitText(limits.maxBytes));
    case NetworkUtils::WaitOutcome::cancelled:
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
    auto install = AsyncUtils::runInWorker([archive = std::move(read.body), expected, folder, executable] {
        installFromArchive(archive, expected, folder, executable);
    });
    co_await std::move(install);
}

} // namespace

void BinaryManager::setLimits(Limits limits) {
    limitsSetting() = limits;
}

BinaryManager::Limits BinaryManager::limits() {
    return limitsSetting();
}

QCoro::Task<QString> BinaryManager::getBunPath(DownloadProgress onProgress) {
    std::optional<QString>& cached = cachedBunPath();
    if (cached && QFileInfo::exists(*cached)) {
        co_return *cached;
    }
    const QString folder =
        QDir(binariesDirectory()).filePath(bunName + QLatin1Char('-') + QLatin1String(bunVersion));
    const QString executable = BinaryNames::executableName(bunName);
    const QString path = QDir(folder).filePath(executable);

    if (!QFileInfo::exists(path)) {
        if (auto shared = downloadUnderWay()) {
            AsyncUtils::Completer<Outcome> done;
            shared->waiters.append(done);
            shared->listen(onProgress);
            const Outcome outcome = co_await done;
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
        } else {
            auto download = std::make_shared<SharedDownload>();
            downloadUnderWay() = download;
            download->listen(onProgress);
            Outcome outcome;
            try {
                co_await downloadBun(folder, executable, download);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            if (downloadUnderWay() == download) {
                downloadUnderWay().reset();
            }
            for (const auto& waiter : std::as_const(download->waiters)) {
                waiter.complete(outcome);
            }
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
        }
    }
    cachedBunPath() = path;
    co_return path;
}
