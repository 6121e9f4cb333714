#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// OpenSSH's sshd on 127.0.0.1, started by a test on a free port with a throw-away host key and one
// authorized user key. It runs as the test's own user and lets only that user in (an sshd that is not root
// can log in no one else; one that is root logs the same root in).
class SshServer {
public:
    // How it serves SFTP: its sftp-server program, the in-process internal-sftp forced on every login, or
    // internal-sftp inside a chroot (which sshd allows only when it runs as root).
    enum class Sftp { server, internal, chrooted };

    // `deniedRequests`: SFTP requests its SFTP server refuses as not permitted (sftp-server's -P, e.g.
    // "hardlink,posix-rename"), to stand for a server that lacks them.
    explicit SshServer(Sftp sftp = Sftp::server, QString deniedRequests = {});
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Starts sshd and waits until it listens; false when it cannot (error() says why). Started again, it
    // listens on the same port.
    bool start();
    void stop();
    [[nodiscard]] const QString& error() const { return m_error; }
    [[nodiscard]] QString log();

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] static QString user();
    // A folder for a site as the account sees it, made empty; and where that is on this machine.
    [[nodiscard]] QString makeSiteFolder(const QString& name) const;
    [[nodiscard]] QString localPath(const QString& serverPath) const;
    // sftp://user@127.0.0.1:port<serverPath><query>
    [[nodiscard]] QString url(const QString& serverPath, const QString& query = {}) const;

    // The host key's fingerprint as `ssh-keygen -l` prints it, and its known_hosts line.
    [[nodiscard]] QString hostKeyFingerprint() const;
    [[nodiscard]] QString knownHostsLine() const;
    // Gives the server a new host key (it shows it from the next start on).
    void newHostKey();
    // The private key file of the authorized user key.
    [[nodiscard]] QString userKey() const { return m_folder.filePath(QStringLiteral("user_key")); }

    // Makes the client whose home is `home` and the server trust each other: the authorized key as
    // ~/.ssh/id_ed25519, the host key in ~/.ssh/known_hosts.
    void letIn(const QString& home) const;

    // Makes a new key pair with ssh-keygen at `path` (+ ".pub"); returns `path`.
    static QString makeKey(const QString& path);

private:
    Sftp m_sftp;
    QString m_deniedRequests;
    QTemporaryDir m_folder;
    std::unique_ptr<QTemporaryDir> m_chroot;
    QProcess m_sshd;
    QByteArray m_output;
    int m_port = 0;
    QString m_error;
};
