/*
 * Describes a file by device, inode, size and modification and status-change times taken with stat
 * on Unix, and by nothing elsewhere. of() stats a whole path from the working folder. Folder opens
 * its folder once and stats each name relative to that descriptor, falling back to the joined path
 * when the open failed. nowNs() reads the system clock in the same unit as the file times.
 */
#include "platform/file_identity.h"

#include <QFile>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileIdentities {

namespace {

#if defined(Q_OS_UNIX)
qint64 nanoseconds(const timespec& time) {
    // Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
    return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
}

// `name` looked up from the open folder `descriptor` (or from the working folder), links followed.
std::optional<FileIdentity> statAt(int descriptor, const QString& name) {
    struct stat status {};
    // Flags 0 follow links; any failure, a missing file or a denied search included, yields
    // nullopt.
    if (::fstatat(descriptor, QFile::encodeName(name).constData(), &status, 0) != 0) {
        return std::nullopt;
    }
#if defined(Q_OS_DARWIN)
    // Darwin names the timespec fields of stat differently.
    const timespec& modified = status.st_mtimespec;
    const timespec& changed = status.st_ctimespec;
#else
    const timespec& modified = status.st_mtim;
    const timespec& changed = status.st_ctim;
#endif
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                        nanoseconds(modified), nanoseconds(changed)};
}
#endif

} // namespace

std::optional<FileIdentity> of(const QString& path) {
#if defined(Q_OS_UNIX)
    return statAt(AT_FDCWD, path);
#else
    // Elsewhere the times and file numbers at hand are not precise enough to stand for the content.
    Q_UNUSED(path)
    return std::nullopt;
#endif
}

Folder::Folder(const QString& path)
    : m_path(path) {
#if defined(Q_OS_UNIX)
    // O_DIRECTORY makes the open fail on a non-folder, leaving -1 so of() falls back to full
    // paths; O_CLOEXEC keeps started programs from inheriting the descriptor.
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

Folder::~Folder() {
#if defined(Q_OS_UNIX)
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
#endif
}

std::optional<FileIdentity> Folder::of(const QString& name) const {
#if defined(Q_OS_UNIX)
    if (m_descriptor >= 0) {
        return statAt(m_descriptor, name);
    }
#endif
    // Reached when the folder could not be opened, or off Unix, where it yields nullopt.
    return FileIdentities::of(m_path + QLatin1Char('/') + name);
}

qint64 nowNs() {
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

} // namespace FileIdentities
