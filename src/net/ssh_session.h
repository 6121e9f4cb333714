#pragma once

#include "utils/errors.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct ssh_session_struct;
struct sftp_session_struct;

// The server's host key was not accepted: unknown to ~/.ssh/known_hosts (and not the fingerprint the user
// accepted), or different from the one recorded there.
class HostKeyException : public Exception {
public:
    HostKeyException(QString message, QString fingerprint, bool changed)
        : Exception(std::move(message))
        , m_fingerprint(std::move(fingerprint))
        , m_changed(changed) {}
    // The key the server showed, as `ssh-keygen -l` prints it ("SHA256:" and unpadded base64).
    [[nodiscard]] const QString& fingerprint() const { return m_fingerprint; }
    // A changed key is never accepted; an unknown one may be, by its fingerprint.
    [[nodiscard]] bool changed() const { return m_changed; }

private:
    QString m_fingerprint;
    bool m_changed;
};

// A login on a server over SSH with its SFTP channel (libssh). Its calls block: use it on a worker thread,
// from one thread at a time. Every network operation is bounded in time: one that gets no answer within the
// limit has its connection shut, and the operation throws TimeoutException.
//
// Credentials come from where the user keeps them, in this order: the SSH agent (SSH_AUTH_SOCK), the usual
// key files in ~/.ssh, the key file named by MASTER_VORN_SSH_KEY. The host key is checked against
// ~/.ssh/known_hosts (hashed entries included); an unknown key is recorded there only when its fingerprint is
// the one the user accepted.
class SshSession {
public:
    struct Options {
        QString host;
        int port = 22;
        QString user; // empty: the local user's name
        // The fingerprint ("SHA256:...") of a host key that is not yet known and that the user accepted.
        std::optional<QString> acceptedHostKey;
        std::chrono::seconds timeout{20};
    };

    // Connects, checks the host key, logs in and opens SFTP. Throws HostKeyException, TimeoutException, or
    // Exception saying what failed (the connection, the login).
    explicit SshSession(Options options);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    [[nodiscard]] sftp_session_struct* sftp() const { return m_sftp; }
    [[nodiscard]] const Options& options() const { return m_options; }
    // "user@host:port" as messages name the server.
    [[nodiscard]] QString serverName() const;
    // The key file the login used; none when the agent's key did.
    [[nodiscard]] const std::optional<QString>& keyFile() const { return m_keyFile; }
    [[nodiscard]] QString knownHostsFile() const;
    // The server's host key, as `ssh-keygen -l` prints it; and whether this login recorded it in known_hosts
    // (it was unknown, and accepted).
    [[nodiscard]] const QString& hostKey() const { return m_hostKey; }
    [[nodiscard]] bool recordedHostKey() const { return m_recordedHostKey; }
    // Whether the server's SFTP offers the extension (e.g. "hardlink@openssh.com").
    [[nodiscard]] bool hasExtension(const char* name, const char* version) const;

    // Bounds the calls made while it lives by the session's time limit.
    class Guard {
    public:
        explicit Guard(SshSession& session);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SshSession& m_session;
    };

    // Throws for the last failed SFTP request on `path`: TimeoutException when the time limit shut the
    // connection, else Exception with the reason ("Permission denied on /var/www: ...").
    [[noreturn]] void throwSftpError(const QString& what, const QString& path) const;
    // The SFTP status of the last failed request (SSH_FX_*).
    [[nodiscard]] int sftpError() const;
    [[nodiscard]] bool timedOut() const { return m_timedOut; }

    // Ends the login politely; the destructor does it too.
    void close();

private:
    void connect();
    void checkHostKey();
    void logIn();
    bool logInWithKeyFile(const QString& path, QStringList& tried);
    void watch();
    [[noreturn]] void throwSessionError(const QString& what) const;

    Options m_options;
    ssh_session_struct* m_session = nullptr;
    sftp_session_struct* m_sftp = nullptr;
    std::optional<QString> m_keyFile;
    QString m_hostKey;
    bool m_recordedHostKey = false;

    // The time limit: a watcher thread shuts the connection when a guarded call runs past its deadline.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    bool m_stopping = false;
    std::atomic<bool> m_timedOut{false};
    qintptr m_fd = -1;
    std::thread m_watcher;
};
