#include "support/ssh_server.h"

#include "support/temp_home.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString sshd = QStringLiteral("/usr/sbin/sshd");
// A chroot's folders must all be root's and writable by no one else: /tmp is not, /run is.
const QString chrootBase = QStringLiteral("/run/master-vorn-tests");

// The probe releases the port when it closes, so something else can bind it before sshd does;
// start retries with fresh ports for that case.
int freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Succeeds only on a normal exit with code 0 within 30 seconds; output is captured only then.
bool runQuietly(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return true;
}

} // namespace

SshServer::SshServer(Sftp sftp, QString deniedRequests)
    : m_sftp(sftp)
    , m_deniedRequests(std::move(deniedRequests)) {
    m_sshd.setProcessChannelMode(QProcess::MergedChannels);
    makeKey(m_folder.filePath(QStringLiteral("host_key")));
    makeKey(userKey());
    // The public user key becomes authorized_keys, so the matching private key logs in as the
    // current user.
    QFile::copy(userKey() + QStringLiteral(".pub"), m_folder.filePath(QStringLiteral("authorized_keys")));
}

SshServer::~SshServer() {
    stop();
}

QString SshServer::user() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString SshServer::makeKey(const QString& path) {
    // ssh-keygen asks before overwriting a file, so both halves are removed first.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    // An empty -N makes a key without a passphrase.
    runQuietly(QStringLiteral("ssh-keygen"),
               {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                QString(), QStringLiteral("-C"), QStringLiteral("vorn-test"), QStringLiteral("-f"), path});
    return path;
}

void SshServer::newHostKey() {
    makeKey(m_folder.filePath(QStringLiteral("host_key")));
}

QString SshServer::hostKeyFingerprint() const {
    QByteArray output;
    runQuietly(
        QStringLiteral("ssh-keygen"),
        {QStringLiteral("-l"), QStringLiteral("-f"), m_folder.filePath(QStringLiteral("host_key.pub"))},
        &output);
    // ssh-keygen -l prints "bits fingerprint comment (type)", so the second field is the
    // fingerprint.
    return QString::fromUtf8(output).section(QLatin1Char(' '), 1, 1);
}

QString SshServer::knownHostsLine() const {
    const QByteArray key = readFileBytes(m_folder.filePath(QStringLiteral("host_key.pub"))).trimmed();
    // Known hosts on a port other than 22 take the "[host]:port" form; the key's first two fields
    // are its type and data, without the comment.
    return QStringLiteral("[127.0.0.1]:%1 %2")
        .arg(m_port)
        .arg(QString::fromUtf8(key).section(QLatin1Char(' '), 0, 1));
}

void SshServer::letIn(const QString& home) const {
    const QDir ssh(QDir(home).filePath(QStringLiteral(".ssh")));
    QDir().mkpath(ssh.path());
    const QString key = ssh.filePath(QStringLiteral("id_ed25519"));
    QFile::remove(key);
    QFile::copy(userKey(), key);
    // ssh refuses private keys that others can read, hence owner read and write only.
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    QFile knownHosts(ssh.filePath(QStringLiteral("known_hosts")));
    // Truncate replaces any earlier known_hosts, so the home trusts only this server's current
    // host key.
    knownHosts.open(QIODevice::WriteOnly | QIODevice::Truncate);
    knownHosts.write((knownHostsLine() + QLatin1Char('\n')).toUtf8());
}

bool SshServer::start() {
    if (!QFile::exists(sshd)) {
        m_error = QStringLiteral("%1 is not installed (openssh-server)").arg(sshd);
        return false;
    }
    const bool root = ::geteuid() == 0;
    // The chroot folder is made once and kept across restarts.
    if (m_sftp == Sftp::chrooted && !m_chroot) {
        if (!root) {
            m_error = QStringLiteral("sshd chroots only when it runs as root");
            return false;
        }
        QDir().mkpath(chrootBase);
        ::chmod(QFile::encodeName(chrootBase).constData(), 0755);
        m_chroot = std::make_unique<QTemporaryDir>(chrootBase + QStringLiteral("/sftp-XXXXXX"));
    }
    // Root's sshd separates privileges and wants its empty folder; a user's does not.
    if (root && !QDir(QStringLiteral("/run/sshd")).exists()) {
        QDir().mkpath(QStringLiteral("/run/sshd"));
        ::chmod("/run/sshd", 0755);
    }
    // A restart keeps its port: known_hosts names the server by it.
    const bool restart = m_port != 0;
    // A first start tries up to five fresh ports; a restart makes one attempt on its old port.
    for (int attempt = 0; attempt < (restart ? 1 : 5); ++attempt) {
        if (!restart) {
            m_port = freePort();
        }
        QStringList config{QStringLiteral("Port %1").arg(m_port),
                           QStringLiteral("ListenAddress 127.0.0.1"),
                           QStringLiteral("HostKey ") + m_folder.filePath(QStringLiteral("host_key")),
                           QStringLiteral("AuthorizedKeysFile ") +
                               m_folder.filePath(QStringLiteral("authorized_keys")),
                           QStringLiteral("StrictModes no"),
                           QStringLiteral("UsePAM no"),
                           QStringLiteral("PidFile none"),
                           QStringLiteral("PasswordAuthentication no"),
                           QStringLiteral("KbdInteractiveAuthentication no"),
                           QStringLiteral("PermitRootLogin prohibit-password"),
                           QStringLiteral("LogLevel INFO")};
        // The same -P list, which sftp-server and internal-sftp take as the requests to refuse, is
        // added to every sftp command below.
        const QString denied =
            m_deniedRequests.isEmpty() ? QString() : QStringLiteral(" -P ") + m_deniedRequests;
        switch (m_sftp) {
        case Sftp::server:
            config << QStringLiteral("Subsystem sftp /usr/lib/openssh/sftp-server") + denied;
            break;
        case Sftp::internal:
            config << QStringLiteral("Subsystem sftp internal-sftp") + denied
                   << QStringLiteral("ForceCommand internal-sftp") + denied;
            break;
        case Sftp::chrooted:
            config << QStringLiteral("Subsystem sftp internal-sftp") + denied
                   << QStringLiteral("ForceCommand internal-sftp") + denied
                   << QStringLiteral("ChrootDirectory ") + m_chroot->path();
            break;
        }
        const QString configFile = m_folder.filePath(QStringLiteral("sshd_config"));
        QFile file(configFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write((config.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        file.close();

        m_output.clear();
        // -D keeps sshd in the foreground as this QProcess's child, and -e sends its log to
        // stderr, merged into the output read below.
        m_sshd.start(sshd, {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), configFile});
        const QByteArray listening =
            QStringLiteral("Server listening on 127.0.0.1 port %1").arg(m_port).toUtf8();
        QDeadlineTimer deadline(10000);
        // Polls in 100 ms steps for up to 10 seconds, ending early when sshd exits, for example
        // because its port is taken.
        while (!deadline.hasExpired() && m_sshd.state() != QProcess::NotRunning &&
               !m_output.contains(listening)) {
            m_sshd.waitForReadyRead(100);
            m_output += m_sshd.readAll();
        }
        if (m_output.contains(listening)) {
            m_error.clear();
            return true;
        }
        // A failed attempt leaves its output in m_error; the next attempt clears it on success or
        // overwrites it on failure.
        stop();
        m_error = QStringLiteral("sshd did not start: ") + QString::fromUtf8(m_output);
    }
    return false;
}

void SshServer::stop() {
    if (m_sshd.state() != QProcess::NotRunning) {
        // Asks sshd to end first, and kills it only when it is still running after five seconds.
        m_sshd.terminate();
        if (!m_sshd.waitForFinished(5000)) {
            m_sshd.kill();
            m_sshd.waitForFinished(5000);
        }
    }
}

QString SshServer::log() {
    m_output += m_sshd.readAll();
    return QString::fromUtf8(m_output);
}

QString SshServer::makeSiteFolder(const QString& name) const {
    // In chroot mode the server sees its chroot as "/", so "/site" on the server is <chroot>/site
    // on disk.
    const QString serverPath =
        m_chroot ? QStringLiteral("/") + name : m_folder.filePath(QStringLiteral("sites/") + name);
    const QString local = localPath(serverPath);
    // Removed and made again, so each call leaves an empty folder.
    QDir(local).removeRecursively();
    QDir().mkpath(local);
    return serverPath;
}

QString SshServer::localPath(const QString& serverPath) const {
    return m_chroot ? m_chroot->path() + serverPath : serverPath;
}

QString SshServer::url(const QString& serverPath, const QString& query) const {
    return QStringLiteral("sftp://%1@127.0.0.1:%2%3%4").arg(user()).arg(m_port).arg(serverPath, query);
}
