#pragma once

#include "protocol/bundle.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The file operations that releases are made of, on the file system that holds them: a local folder, or a
// server's reached over SFTP. Paths are absolute with "/" between folders. An operation that fails throws
// (FileSystemException naming the path and the reason, or the transport's own error); a cancel shows as
// Exception "Launch cancelled".
class ReleaseFiles {
public:
    enum class Kind { none, file, folder, link, other };

    // A file to be given the content of another one that is already there, without copying it.
    struct CarryOver {
        QString from;
        QString to;
    };

    virtual ~ReleaseFiles() = default;

    // What is at `path`, a link not followed.
    [[nodiscard]] virtual Kind kind(const QString& path) = 0;
    // The names in `folder` ("." and ".." left out, hidden ones included); none when it is no folder.
    [[nodiscard]] virtual QStringList list(const QString& folder) = 0;
    // Where the link at `path` leads, as written in it; none when it is no link.
    [[nodiscard]] virtual std::optional<QString> readLink(const QString& path) = 0;
    // The content of a small file (a manifest); none when it cannot be read.
    [[nodiscard]] virtual std::optional<QByteArray> read(const QString& path) = 0;
    // Writes a small file whole: a reader sees all of it or nothing.
    virtual void write(const QString& path, const QByteArray& content) = 0;
    // Creates a folder and the folders above it that are missing.
    virtual void makeFolders(const QString& path) = 0;
    // Removes a file, a link, or a folder with everything in it; nothing when there is nothing.
    virtual void removeAll(const QString& path) = 0;
    // Renames to a path where there is nothing yet.
    virtual void rename(const QString& from, const QString& to) = 0;
    // Makes a symbolic link at `path` that leads to `target`.
    virtual void symlink(const QString& target, const QString& path) = 0;
    // Renames `from` over `to` in one step: a reader sees the old `to` or the new one, never none.
    virtual void replace(const QString& from, const QString& to) = 0;
    // Writes a part's content as the new file `target`, checked against its hash as it is read; `written`
    // is told each piece's size as it goes.
    virtual void writePart(const QString& hash, const BundleBuilder::PartSource& source,
                           const QString& target, const std::function<void(qint64)>& written) = 0;
    // Gives each `to` the content of its `from` without sending or copying it (a hard link). Returns the
    // ones it could not carry over, for the caller to write instead.
    virtual QList<CarryOver> carryOver(const QList<CarryOver>& files) = 0;

protected:
    ReleaseFiles() = default;
    ReleaseFiles(const ReleaseFiles&) = default;
    ReleaseFiles& operator=(const ReleaseFiles&) = default;
};
