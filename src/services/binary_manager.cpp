#include "services/binary_manager.h"

#include "app/app_config.h"
#include "platform/binary_names.h"
#include "utils/async_utils.h"
#include "utils/errors.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcoronetworkreply.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

namespace {

const QString bunName = QStringLiteral("bun");

// What a finished download hands to every caller that waited for it.
struct Outcome {
    std::exception_ptr error;
};

// One download under way; callers that arrive meanwhile wait for it instead of starting their own.
struct SharedDownload {
    QList<AsyncUtils::Completer<Outcome>> waiters;
};

// Process-wide, like the configuration: instances of BinaryManager are cheap and independent.
std::optional<QString>& cachedBunPath() {
    static std::optional<QString> path;
    return path;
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

// Worker side: checks the download, then writes the executable. Nothing is written unless the checksum
// matches. The file appears under its final name only once complete and executable, so a half-written
// file never counts as installed.
void installFromArchive(const QByteArray& archive, const QString& expectedSha256, const QString& folder,
                        const QString& executable) {
    const QString actual =
        QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    if (expectedSha256.isEmpty() || actual != expectedSha256) {
        throw downloadError(QStringLiteral("checksum mismatch"));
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

QCoro::Task<> downloadBun(QString folder, QString executable) {
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("Cannot create directory, path = '%1'").arg(folder));
    }
    const QUrl url(AppConfig::bunReleaseHost() + QStringLiteral("/oven-sh/bun/releases/download/bun-v") +
                   QLatin1String(BinaryManager::bunVersion) + QLatin1Char('/') +
                   BinaryNames::bunReleaseArchive());
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        throw downloadError(reply->errorString());
    }
    if (status != 200) {
        throw downloadError(QString::number(status));
    }
    const QByteArray archive = reply->readAll();
    reply.reset();
    const QString expected = AppConfig::bunSha256();
    auto install = AsyncUtils::runInWorker([archive, expected, folder, executable] {
        installFromArchive(archive, expected, folder, executable);
    });
    co_await std::move(install);
}

} // namespace

QCoro::Task<QString> BinaryManager::getBunPath() {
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
            const Outcome outcome = co_await done;
            if (outcome.error) {
                std::rethrow_exception(outcome.error);
            }
        } else {
            auto download = std::make_shared<SharedDownload>();
            downloadUnderWay() = download;
            Outcome outcome;
            try {
                co_await downloadBun(folder, executable);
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
