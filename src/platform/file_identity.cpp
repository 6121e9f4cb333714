#include "platform/file_identity.h"

#include <QFile>
#include <chrono>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace FileIdentities {

namespace {

#if defined(Q_OS_UNIX)
qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + qint64(time.tv_nsec);
}
#endif

} // namespace

std::optional<FileIdentity> of(const QString& path) {
#if defined(Q_OS_UNIX)
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
#if defined(Q_OS_DARWIN)
    const timespec& modified = status.st_mtimespec;
    const timespec& changed = status.st_ctimespec;
#else
    const timespec& modified = status.st_mtim;
    const timespec& changed = status.st_ctim;
#endif
    return FileIdentity{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                        nanoseconds(modified), nanoseconds(changed)};
#else
    // Elsewhere the times and file numbers at hand are not precise enough to stand for the content.
    Q_UNUSED(path)
    return std::nullopt;
#endif
}

qint64 nowNs() {
    return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

} // namespace FileIdentities
