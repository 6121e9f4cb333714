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

// Now on the clock file times are taken from, in nanoseconds since the epoch.
[[nodiscard]] qint64 nowNs();

} // namespace FileIdentities
