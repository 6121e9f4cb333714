#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// What tells a file's bytes apart without reading them: where it lives (device and inode), its size and its
// modification and status-change times in nanoseconds since the epoch. The status-change time moves on every
// write and cannot be set back by a program, so a rewrite that restores the size and modification time still
// shows.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

namespace FileIdentities {

// The identity of the file at `path`, links followed; nothing where it cannot be had (the file is gone, or
// the system does not give all of it), and then a cached hash of the file is never trusted.
[[nodiscard]] std::optional<FileIdentity> of(const QString& path);

// A folder held open to take the identities of many files in it: each name is looked up from the folder
// instead of walking the whole path again, which is most of what taking an identity costs.
class Folder {
public:
    explicit Folder(const QString& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // As of() for the file `name` in this folder.
    [[nodiscard]] std::optional<FileIdentity> of(const QString& name) const;

private:
    QString m_path;
    int m_descriptor = -1;
};

// Now on the clock file times are taken from, in nanoseconds since the epoch.
[[nodiscard]] qint64 nowNs();

} // namespace FileIdentities
