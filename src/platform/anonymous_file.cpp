/*
 * Creates a temporary upload file with no lasting name, filled by write() and read back through
 * readDevice(). Per-platform helpers in the anonymous namespace supply the descriptor: a CRT one
 * over a delete-on-close handle on Windows, and an unnamed or at-once unlinked one elsewhere. The
 * class keeps only that descriptor, the byte count and the directory for error messages.
 */
#include "platform/anonymous_file.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#else
#include <cstdlib>
#include <unistd.h>
#endif

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

#if defined(Q_OS_WIN)

int createDescriptor(const QString& directory) {
    // Retries only on a name collision: a random 64-bit hex suffix makes repeats unlikely, and any
    // other failure ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QString::fromLatin1(AnonymousFile::namePrefix) +
                             QString::number(QRandomGenerator::system()->generate64(), 16);
        const QString path = QDir::toNativeSeparators(QDir(directory).filePath(name));
        // No sharing: no other process can open it while it exists, and it goes with the last handle.
        HANDLE handle =
            CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            return _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    // CreateFileW reports through GetLastError, not errno, so a fixed errno gives systemError()
    // something to print. After 100 collisions this is also the result.
    errno = EACCES;
    return -1;
}

int writeSome(int descriptor, const char* data, qsizetype size) {
    // Caps each call at 1 GiB because _write takes an unsigned int count; write() loops over the
    // rest.
    return _write(descriptor, data, unsigned(std::min<qsizetype>(size, 1 << 30)));
}

int duplicate(int descriptor) {
    return _dup(descriptor);
}

bool rewind(int descriptor) {
    return _lseeki64(descriptor, 0, SEEK_SET) == 0;
}

void closeDescriptor(int descriptor) {
    _close(descriptor);
}

#else

int createDescriptor(const QString& directory) {
    const QByteArray encoded = QFile::encodeName(directory);
#if defined(O_TMPFILE)
    const int unnamed = ::open(encoded.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        return unnamed;
    }
    // File systems without unnamed files (some network ones) take the fallback below.
#endif
    QByteArray pattern = QFile::encodeName(
        QDir(directory).filePath(QString::fromLatin1(AnonymousFile::namePrefix) + QStringLiteral("XXXXXX")));
    // mkostemp replaces the trailing XXXXXX in place and opens the file exclusively. Unlinking it
    // right away leaves only the descriptor.
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0) {
        ::unlink(pattern.constData());
    }
    return descriptor;
}

int writeSome(int descriptor, const char* data, qsizetype size) {
    return int(::write(descriptor, data, size_t(std::min<qsizetype>(size, 1 << 30))));
}

int duplicate(int descriptor) {
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

bool rewind(int descriptor) {
    return ::lseek(descriptor, 0, SEEK_SET) == 0;
}

void closeDescriptor(int descriptor) {
    ::close(descriptor);
}

#endif

} // namespace

AnonymousFile::AnonymousFile(const QString& directory)
    : m_descriptor(createDescriptor(directory))
    , m_directory(directory) {
    if (m_descriptor < 0) {
        throw FileSystemException(QStringLiteral("Cannot create a file for the upload in %1 (%2)")
                                      .arg(QDir::toNativeSeparators(directory), systemError()));
    }
}

AnonymousFile::~AnonymousFile() {
    closeDescriptor(m_descriptor);
}

void AnonymousFile::write(const char* data, qsizetype size) {
    while (size > 0) {
        const int written = writeSome(m_descriptor, data, size);
        // A signal interrupting the call retries it. Any other error, or a zero-byte write,
        // throws, while what was already written stays counted in m_size.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw FileSystemException(QStringLiteral("Cannot write the upload file in %1 (%2)")
                                          .arg(QDir::toNativeSeparators(m_directory), systemError()));
        }
        data += written;
        size -= written;
        m_size += written;
    }
}

std::shared_ptr<QIODevice> AnonymousFile::readDevice() const {
    const int descriptor = duplicate(m_descriptor);
    auto file = std::make_shared<QFile>();
    // A duplicated descriptor shares its file offset with m_descriptor, which sits at the end
    // after writing, so it must be rewound before QFile reads from it.
    if (descriptor < 0 || !rewind(descriptor) ||
        !file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why = descriptor < 0 ? systemError() : file->errorString();
        // On failure the descriptor was not handed to QFile, so it is closed here rather than left
        // open.
        if (descriptor >= 0 && !file->isOpen()) {
            closeDescriptor(descriptor);
        }
        throw FileSystemException(QStringLiteral("Cannot read the upload file in %1 (%2)")
                                      .arg(QDir::toNativeSeparators(m_directory), why));
    }
    return file;
}
