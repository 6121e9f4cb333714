#pragma once

#include "publish/release_files.h"

#include <atomic>
#include <memory>

class SshSession;

// Releases on a server, through its SFTP server: libssh for what SFTP version 3 has, and OpenSSH's sftp
// program for the hard links that carry unchanged files over and the one-step switch of `current`
// (SftpBatch). Blocking: used on a worker thread.
//
// Where the server cannot link (no hardlink@openssh.com, or no sftp program here), unchanged files are sent
// again. Where it cannot rename over an existing path (no posix-rename@openssh.com), `current` is not
// switched at all rather than switched in two steps that a visitor could fall between.
class SftpReleaseFiles final : public ReleaseFiles {
public:
    // `aborted` stops a write between two pieces (a cancel), and a batch of links.
    SftpReleaseFiles(std::shared_ptr<SshSession> session, const std::atomic<bool>* aborted);

    [[nodiscard]] Kind kind(const QString& path) override;
    [[nodiscard]] QStringList list(const QString& folder) override;
    [[nodiscard]] std::optional<QString> readLink(const QString& path) override;
    [[nodiscard]] std::optional<QByteArray> read(const QString& path) override;
    void write(const QString& path, const QByteArray& content) override;
    void makeFolders(const QString& path) override;
    void removeAll(const QString& path) override;
    void rename(const QString& from, const QString& to) override;
    void symlink(const QString& target, const QString& path) override;
    void replace(const QString& from, const QString& to) override;
    void writePart(const QString& hash, const BundleBuilder::PartSource& source, const QString& target,
                   const std::function<void(qint64)>& written) override;
    QList<CarryOver> carryOver(const QList<CarryOver>& files) override;

private:
    [[nodiscard]] bool aborted() const { return m_aborted && m_aborted->load(); }

    std::shared_ptr<SshSession> m_session;
    const std::atomic<bool>* m_aborted;
};
