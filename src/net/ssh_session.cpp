/*
 * An SSH connection with SFTP on top, built through libssh. The constructor works in a fixed
 * order: connect, check the host key against known_hosts, log in, then open SFTP. Blocking libssh
 * calls are bounded by a watcher thread. A Guard sets a deadline under m_mutex, and `watch` shuts
 * the socket down when it passes. It also sets m_timedOut, so the error helpers report a timeout
 * instead of libssh's message. `close` frees SFTP and the session, then stops and joins the
 * watcher.
 */
#include "net/ssh_session.h"

#include "platform/socket_tuning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

namespace {

QString sshFolder() {
    return QDir(QDir::homePath()).filePath(QStringLiteral(".ssh"));
}

QString text(const char* value) {
    return value ? QString::fromUtf8(value) : QString();
}

// "SHA256:" and the unpadded base64 of the key's SHA-256, as `ssh-keygen -l` prints it.
QString fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) {
        return {};
    }
    // The digest is copied out before libssh's buffer is released.
    const QByteArray digest(reinterpret_cast<const char*>(hash), qsizetype(length));
    ssh_clean_pubkey_hash(&hash);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Each Guard sets the deadline to a full time limit from now and wakes the watcher so it
// recomputes its wait. The destructor clears the deadline, letting the watcher sleep until the
// next Guard.
SshSession::Guard::Guard(SshSession& session)
    : m_session(session) {
    const std::lock_guard lock(m_session.m_mutex);
    m_session.m_deadline = std::chrono::steady_clock::now() + m_session.m_options.timeout;
    m_session.m_wake.notify_all();
}

SshSession::Guard::~Guard() {
    const std::lock_guard lock(m_session.m_mutex);
    m_session.m_deadline.reset();
    m_session.m_wake.notify_all();
}

SshSession::SshSession(Options options)
    : m_options(std::move(options)) {
    // The watcher is started before any Guard can set a deadline; `close` joins it on every path,
    // including a throwing one.
    m_watcher = std::thread([this]() { watch(); });
    try {
        connect();
        checkHostKey();
        logIn();
        // `sftp_new` and `sftp_init` exchange packets with the server, so they run under a
        // deadline.
        const Guard guard(*this);
        m_sftp = sftp_new(m_session);
        if (!m_sftp) {
            throwSessionError(QStringLiteral("Cannot open SFTP on"));
        }
        if (sftp_init(m_sftp) != SSH_OK) {
            throwSessionError(QStringLiteral("The server offers no SFTP: cannot open it on"));
        }
    } catch (...) {
        // No destructor runs for a constructor that throws, so `close` is called here to free
        // libssh's objects and join the watcher.
        close();
        throw;
    }
}

SshSession::~SshSession() {
    close();
}

QString SshSession::serverName() const {
    // For example, "user@[::1]:2222", or "host:22" when no user is known.
    const QString host = m_options.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + m_options.host + QLatin1Char(']')
                             : m_options.host;
    const QString at = m_options.user.isEmpty() ? QString() : m_options.user + QLatin1Char('@');
    return at + host + QLatin1Char(':') + QString::number(m_options.port);
}

QString SshSession::knownHostsFile() const {
    return QDir(sshFolder()).filePath(QStringLiteral("known_hosts"));
}

// Answers false while SFTP is not open.
bool SshSession::hasExtension(const char* name, const char* version) const {
    return m_sftp && sftp_extension_supported(m_sftp, name, version) == 1;
}

void SshSession::connect() {
    m_session = ssh_new();
    if (!m_session) {
        throw Exception(QStringLiteral("Cannot start an SSH session"));
    }
    const QByteArray host = m_options.host.toUtf8();
    const QByteArray folder = QFile::encodeName(sshFolder());
    const QByteArray knownHosts = QFile::encodeName(knownHostsFile());
    const unsigned int port = unsigned(m_options.port);
    const long seconds = long(m_options.timeout.count());
    const int noLogging = SSH_LOG_NOLOG;
    ssh_options_set(m_session, SSH_OPTIONS_LOG_VERBOSITY, &noLogging);
    ssh_options_set(m_session, SSH_OPTIONS_HOST, host.constData());
    // ~/.ssh is the one of the home the app runs with, as for every other file it reads.
    ssh_options_set(m_session, SSH_OPTIONS_SSH_DIR, folder.constData());
    // The user's own settings first (~/.ssh/config), then what the address says, which wins.
    ssh_options_parse_config(m_session, nullptr);
    ssh_options_set(m_session, SSH_OPTIONS_PORT, &port);
    if (!m_options.user.isEmpty()) {
        ssh_options_set(m_session, SSH_OPTIONS_USER, m_options.user.toUtf8().constData());
    }
    ssh_options_set(m_session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &seconds);
    // Each SFTP request waits for its answer: with Nagle's algorithm on, a small request sits in the kernel
    // until the last one is acknowledged, and a launch of a few thousand files crawls at one delayed
    // acknowledgement (40 ms) per request.
    const int noDelay = 1;
    ssh_options_set(m_session, SSH_OPTIONS_NODELAY, &noDelay);
    // With no user given, the one libssh settled on (from ~/.ssh/config or the local account) is
    // copied back, so serverName and the sftp program use the same name.
    if (m_options.user.isEmpty()) {
        char* user = nullptr;
        if (ssh_options_get(m_session, SSH_OPTIONS_USER, &user) == SSH_OK) {
            m_options.user = text(user);
            ssh_string_free_char(user);
        }
    }
    if (ssh_connect(m_session) != SSH_OK) {
        const QString reason = text(ssh_get_error(m_session));
        // Matching "imeout" catches both "Timeout" and "timeout" in libssh's message.
        if (reason.contains(QLatin1String("imeout"))) {
            throw TimeoutException(QStringLiteral("No answer from %1 within %2 s")
                                       .arg(serverName())
                                       .arg(m_options.timeout.count()));
        }
        throw Exception(QStringLiteral("Cannot connect to %1: %2").arg(serverName(), reason));
    }
    // The descriptor is kept for the watcher, which shuts it down when a deadline passes.
    m_fd = qintptr(ssh_get_fd(m_session));
}

void SshSession::checkHostKey() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(m_session, &key) != SSH_OK) {
        throwSessionError(QStringLiteral("Cannot read the host key of"));
    }
    const QString fingerprint = fingerprintOf(key);
    ssh_key_free(key);
    m_hostKey = fingerprint;
    // known_hosts names a host on a port other than 22 as "[host]:port", the form that ssh-keygen
    // -R takes.
    const QString hostName = m_options.port == 22
                                 ? m_options.host
                                 : QStringLiteral("[%1]:%2").arg(m_options.host).arg(m_options.port);
    switch (ssh_session_is_known_server(m_session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    // OTHER means a key of another type is recorded for the host; it is refused like a changed
    // key.
    case SSH_KNOWN_HOSTS_OTHER:
        throw HostKeyException(
            QStringLiteral(
                "WARNING: the host key of %1 has changed: it is now %2, not the one recorded in %3. "
                "Someone may be in the middle of the connection. If the server's key was replaced on "
                "purpose, remove its old entry from that file (ssh-keygen -R \"%1\"). Not connecting")
                .arg(hostName, fingerprint, QDir::toNativeSeparators(knownHostsFile())),
            fingerprint, true);
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throwSessionError(QStringLiteral("Cannot check the host key of"));
    }
    // The HostKeyException carries the fingerprint. An unknown host goes through only when
    // acceptedHostKey equals that fingerprint exactly, and only then is the key written to
    // known_hosts.
    if (!m_options.acceptedHostKey) {
        throw HostKeyException(
            QStringLiteral("The host key of %1 is unknown: %2. Accept it only if it is the "
                           "server's own (ask its owner, or run ssh-keygen -l on the server)")
                .arg(hostName, fingerprint),
            fingerprint, false);
    }
    if (*m_options.acceptedHostKey != fingerprint) {
        throw HostKeyException(QStringLiteral("The host key of %1 is %2, not the accepted %3. Not connecting")
                                   .arg(hostName, fingerprint, *m_options.acceptedHostKey),
                               fingerprint, false);
    }
    if (ssh_session_update_known_hosts(m_session) != SSH_OK) {
        throw Exception(
            QStringLiteral("Cannot record the host key of %1 in %2: %3")
                .arg(hostName, QDir::toNativeSeparators(knownHostsFile()), text(ssh_get_error(m_session))));
    }
    // Records that this session wrote the host's key to known_hosts.
    m_recordedHostKey = true;
}

void SshSession::logIn() {
    QStringList tried;
    // Methods are tried in order: the agent, then the default key files ed25519, ecdsa and rsa,
    // then the file MASTER_VORN_SSH_KEY names. The first success returns, and each refusal is
    // added to `tried` for the final message.
    if (!qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
        const Guard guard(*this);
        const int result = ssh_userauth_agent(m_session, nullptr);
        if (result == SSH_AUTH_SUCCESS) {
            return;
        }
        // An error while m_timedOut is set means the watcher cut the socket; throwSessionError
        // then reports the timeout, so its empty text is never shown.
        if (result == SSH_AUTH_ERROR && m_timedOut) {
            throwSessionError(QString());
        }
        tried.append(QStringLiteral("the SSH agent's keys"));
    }
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        const QString file = QDir(sshFolder()).filePath(QLatin1String(name));
        if (QFileInfo::exists(file) && logInWithKeyFile(file, tried)) {
            return;
        }
    }
    const QString named = qEnvironmentVariable("MASTER_VORN_SSH_KEY");
    if (!named.isEmpty()) {
        if (!QFileInfo::exists(named)) {
            tried.append(
                QStringLiteral("MASTER_VORN_SSH_KEY (no file at %1)").arg(QDir::toNativeSeparators(named)));
        } else if (logInWithKeyFile(named, tried)) {
            return;
        }
    }
    // `tried` is empty only when there was no agent, no default key file and no
    // MASTER_VORN_SSH_KEY.
    if (tried.isEmpty()) {
        tried.append(QStringLiteral("no key: no SSH agent, no key file in %1, no MASTER_VORN_SSH_KEY")
                         .arg(QDir::toNativeSeparators(sshFolder())));
    }
    throw Exception(QStringLiteral("Authentication refused by %1 (tried %2)")
                        .arg(serverName(), tried.join(QStringLiteral(", "))));
}

bool SshSession::logInWithKeyFile(const QString& path, QStringList& tried) {
    ssh_key key = nullptr;
    // No passphrase is given: a key that has one is used through the agent.
    if (ssh_pki_import_privkey_file(QFile::encodeName(path).constData(), nullptr, nullptr, nullptr, &key) !=
        SSH_OK) {
        tried.append(QStringLiteral("%1 (unreadable, or protected by a passphrase: add it to the SSH agent)")
                         .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    int result = SSH_AUTH_ERROR;
    {
        const Guard guard(*this);
        result = ssh_userauth_publickey(m_session, nullptr, key);
    }
    // The key is freed whatever the result, after the Guard has ended.
    ssh_key_free(key);
    if (result == SSH_AUTH_SUCCESS) {
        m_keyFile = path;
        return true;
    }
    // An error, unlike a plain refusal, throws at once instead of going on to the next key.
    if (result == SSH_AUTH_ERROR) {
        throwSessionError(QStringLiteral("Cannot log in to"));
    }
    tried.append(QDir::toNativeSeparators(path));
    return false;
}

int SshSession::sftpError() const {
    // Without SFTP open, a generic failure code stands in for the status.
    return m_sftp ? sftp_get_error(m_sftp) : SSH_FX_FAILURE;
}

void SshSession::throwSftpError(const QString& what, const QString& path) const {
    // Once the watcher has cut the socket, the timeout is reported instead of the SFTP status.
    if (m_timedOut) {
        throwSessionError(QString());
    }
    switch (sftpError()) {
    case SSH_FX_PERMISSION_DENIED:
        // The first letter of `what` is lowered to fit mid-sentence: "Rename" becomes "rename".
        throw Exception(QStringLiteral("Permission denied on %1 on %2: %3")
                            .arg(path, serverName(), what.left(1).toLower() + what.mid(1)));
    case SSH_FX_NO_SUCH_FILE:
        throw Exception(QStringLiteral("%1 %2: no such file or folder on %3").arg(what, path, serverName()));
    default:
        throw Exception(
            QStringLiteral("%1 %2 on %3: %4").arg(what, path, serverName(), text(ssh_get_error(m_session))));
    }
}

void SshSession::throwSessionError(const QString& what) const {
    if (m_timedOut) {
        throw TimeoutException(
            QStringLiteral("No answer from %1 within %2 s").arg(serverName()).arg(m_options.timeout.count()));
    }
    throw Exception(QStringLiteral("%1 %2: %3").arg(what, serverName(), text(ssh_get_error(m_session))));
}

void SshSession::close() {
    if (m_sftp) {
        const Guard guard(*this);
        sftp_free(m_sftp);
        m_sftp = nullptr;
    }
    if (m_session) {
        // No disconnect is sent over a socket that the watcher has already shut down.
        if (ssh_is_connected(m_session) && !m_timedOut) {
            const Guard guard(*this);
            ssh_disconnect(m_session);
        }
        ssh_free(m_session);
        m_session = nullptr;
    }
    // m_stopping is set under the mutex and the watcher is woken so it leaves its wait. Joining
    // here keeps the thread from outliving the members it reads.
    if (m_watcher.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
        }
        m_watcher.join();
    }
}

// Sleeps until a deadline is set, then until it passes. A Guard that resets or clears the deadline
// wakes the wait, and the loop reads the new value.
void SshSession::watch() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_deadline) {
            m_wake.wait(lock);
            continue;
        }
        const auto deadline = *m_deadline;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Shut, not closed: the blocked call returns with an error, and the descriptor stays libssh's.
            m_timedOut = true;
            SocketTuning::shutDown(m_fd);
            // Clearing the deadline makes the shutdown happen once per Guard; the watcher then
            // sleeps until the next one.
            m_deadline.reset();
            continue;
        }
        m_wake.wait_until(lock, deadline);
    }
}
