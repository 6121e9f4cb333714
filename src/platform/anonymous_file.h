#pragma once

#include <QIODevice>
#include <QString>
#include <memory>

// A temporary file that no other process can find by its name and that the system removes however this
// process ends, a crash or SIGKILL included: on Linux a file without a name (O_TMPFILE), elsewhere on Unix a
// file unlinked as soon as it is opened, on Windows a file shared with no one and deleted with its last
// handle. Not a QObject: a worker fills it, the event loop reads it back through readDevice().
class AnonymousFile {
public:
    // Names that a fallback gives the file for the instant before it is unlinked begin with this.
    static constexpr auto namePrefix = "master-vorn-upload-";

    // Creates an empty one in `directory`. Throws FileSystemException.
    explicit AnonymousFile(const QString& directory);
    ~AnonymousFile();
    AnonymousFile(const AnonymousFile&) = delete;
    AnonymousFile& operator=(const AnonymousFile&) = delete;

    // Appends; throws FileSystemException (a full disk).
    void write(const char* data, qsizetype size);
    [[nodiscard]] qint64 size() const { return m_size; }
    // A device reading the whole file from its start, on a handle of its own that it closes. One reader at
    // a time: the handles share their position. Throws FileSystemException.
    [[nodiscard]] std::shared_ptr<QIODevice> readDevice() const;

private:
    int m_descriptor = -1;
    qint64 m_size = 0;
    QString m_directory;
};
