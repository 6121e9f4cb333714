#include "publish/local_release_files.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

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

FileSystemException writeFailure(const QString& path, const QString& reason) {
    return FileSystemException(QStringLiteral("Cannot write %1: %2").arg(native(path), reason));
}

} // namespace

ReleaseFiles::Kind LocalReleaseFiles::kind(const QString& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(pathOf(path), error);
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::none:
        return Kind::none;
    case fs::file_type::regular:
        return Kind::file;
    case fs::file_type::directory:
        return Kind::folder;
    case fs::file_type::symlink:
        return Kind::link;
    default:
        return Kind::other;
    }
}

QStringList LocalReleaseFiles::list(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::optional<QString> LocalReleaseFiles::readLink(const QString& path) {
    std::error_code error;
    const fs::path target = fs::read_symlink(pathOf(path), error);
    if (error) {
        return std::nullopt;
    }
    return QString::fromStdU16String(target.generic_u16string());
}

std::optional<QByteArray> LocalReleaseFiles::read(const QString& path) {
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return input.readAll();
}

void LocalReleaseFiles::write(const QString& path, const QByteArray& content) {
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly) || output.write(content) != content.size() || !output.commit()) {
        throw writeFailure(path, output.errorString());
    }
}

void LocalReleaseFiles::makeFolders(const QString& path) {
    if (!QDir().mkpath(path)) {
        throw FileSystemException(QStringLiteral("Cannot create folder %1").arg(native(path)));
    }
}

void LocalReleaseFiles::removeAll(const QString& path) {
    std::error_code error;
    fs::remove_all(pathOf(path), error);
    if (error) {
        throw failure(QStringLiteral("Cannot remove"), path, error);
    }
}

void LocalReleaseFiles::rename(const QString& from, const QString& to) {
    std::error_code error;
    fs::rename(pathOf(from), pathOf(to), error);
    if (error) {
        throw failure(QStringLiteral("Cannot rename"), from, error);
    }
}

void LocalReleaseFiles::symlink(const QString& target, const QString& path) {
    std::error_code error;
    fs::create_directory_symlink(pathOf(target), pathOf(path), error);
    if (error) {
        throw failure(QStringLiteral("Cannot create the link"), path, error);
    }
}

void LocalReleaseFiles::replace(const QString& from, const QString& to) {
    std::error_code error;
    fs::rename(pathOf(from), pathOf(to), error);
    if (error) {
        throw failure(QStringLiteral("Cannot switch"), to, error);
    }
}

void LocalReleaseFiles::writePart(const QString& hash, const BundleBuilder::PartSource& source,
                                  const QString& target, const std::function<void(qint64)>& written) {
    QFile output(target);
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw writeFailure(target, output.errorString());
    }
    BundleBuilder::streamPart(hash, source, [&](const char* data, qsizetype size) {
        if (output.write(data, size) != size) {
            throw writeFailure(target, output.errorString());
        }
        if (written) {
            written(size);
        }
    });
    if (!output.flush()) {
        throw writeFailure(target, output.errorString());
    }
}

QList<ReleaseFiles::CarryOver> LocalReleaseFiles::carryOver(const QList<CarryOver>& files) {
    QList<CarryOver> left;
    for (const CarryOver& each : files) {
        std::error_code error;
        fs::create_hard_link(pathOf(each.from), pathOf(each.to), error);
        if (error) {
            left.append(each);
        }
    }
    return left;
}
