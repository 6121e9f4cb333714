/*
 * Runs s3_front.js under node as a child process in front of the s3rver package, with the store's
 * data and its request log in a temporary directory, and learns its port from the first line it
 * prints. On any failure the port stays 0, which isRunning() reads, and m_error says why. Tests
 * read the log the front writes, and run the aws command against the endpoint in an environment
 * stripped of the user's AWS settings.
 */
#include "support/local_s3_store.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

QString logPath(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("requests.log"));
}

// Debian's aws: the one the setup installs, ahead of any other on the PATH.
QString awsProgram() {
    const QString debian = QStringLiteral("/usr/bin/aws");
    // Prefers the fixed path, else the first aws on the PATH; when there is none, waitForFinished
    // in aws() returns false and the run reports "aws did not finish".
    return QFile::exists(debian) ? debian : QStandardPaths::findExecutable(QStringLiteral("aws"));
}

} // namespace

LocalS3Store::LocalS3Store() {
    const QString package = QStringLiteral(VORN_SOURCE_DIR "/.cache/s3rver");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // Checked before anything starts, so the error names the setup step to run.
    if (node.isEmpty() || !QFile::exists(package + QStringLiteral("/node_modules/s3rver/package.json"))) {
        m_error = QStringLiteral("node or the s3rver package is missing: run scripts/setup");
        return;
    }
    // The data directory must exist before the front starts, since it gets the path as an
    // argument.
    QDir(m_dir.path()).mkpath(QStringLiteral("data"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The front is given the same keys the accessors return, so the signatures aws and the tests
    // make pass its checks.
    environment.insert(QStringLiteral("S3_FRONT_ACCESS_KEY_ID"), accessKeyId());
    environment.insert(QStringLiteral("S3_FRONT_SECRET_ACCESS_KEY"), secretAccessKey());
    environment.insert(QStringLiteral("S3_FRONT_REGION"), region());
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(node, {QStringLiteral(VORN_SOURCE_DIR "/tests/support/s3_front.js"), package,
                           m_dir.filePath(QStringLiteral("data")), logPath(m_dir)});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return;
    }
    QByteArray said;
    const bool listening = waitUntil(
        [&]() {
            // Output is gathered until a whole line arrives or node exits, so a front that dies
            // early ends the wait at once.
            said += m_process.readAllStandardOutput();
            return said.contains('\n') || m_process.state() == QProcess::NotRunning;
        },
        20000);
    // With no newline, left(-1) yields the whole buffer, which then fails the prefix check.
    const QByteArray line = said.left(said.indexOf('\n')).trimmed();
    if (!listening || !line.startsWith("listening ")) {
        m_error =
            QStringLiteral("The store did not start: ") + QString::fromUtf8(m_process.readAllStandardError());
        return;
    }
    // "listening " is 10 characters: from "listening 43127" this reads 43127; text that is not a
    // number gives 0 and leaves isRunning() false.
    m_port = line.mid(10).toInt();
}

LocalS3Store::~LocalS3Store() {
    if (m_process.state() != QProcess::NotRunning) {
        // The front ends when its standard input closes.
        m_process.closeWriteChannel();
        // A front that ignores the closed input is killed after 3 seconds.
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString LocalS3Store::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString LocalS3Store::service(const QString& bucket, const QString& prefix) const {
    return QStringLiteral("s3://") + bucket + (prefix.isEmpty() ? QString() : QLatin1Char('/') + prefix) +
           QStringLiteral("?endpoint=") + endpoint();
}

QStringList LocalS3Store::requests() const {
    // SkipEmptyParts drops the empty entry after the log's last newline.
    return QString::fromUtf8(readFileBytes(logPath(m_dir))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LocalS3Store::clearRequests() const {
    QFile::remove(logPath(m_dir));
}

LocalS3Store::Run LocalS3Store::aws(const QStringList& args, const QString& secret) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every AWS_ variable is removed first, so none of the user's keys, region or profile reach
    // the command.
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QLatin1String("AWS_"))) {
            environment.remove(name);
        }
    }
    environment.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), accessKeyId());
    environment.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), secret);
    environment.insert(QStringLiteral("AWS_DEFAULT_REGION"), region());
    // Pointing the config and credential files at /dev/null and disabling instance metadata leaves
    // the variables set here as the only source of credentials.
    environment.insert(QStringLiteral("AWS_CONFIG_FILE"), QStringLiteral("/dev/null"));
    environment.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), QStringLiteral("/dev/null"));
    environment.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    // An empty pager keeps aws from piping its output to a program that would wait.
    environment.insert(QStringLiteral("AWS_PAGER"), QString());
    process.setProcessEnvironment(environment);
    process.start(awsProgram(), QStringList{QStringLiteral("--endpoint-url"), endpoint()} + args);
    Run run;
    // The aws command blocks no event loop of ours: the store runs in its own process.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        run.err = "aws did not finish";
        return run;
    }
    // A crash gives -1, the same as the default, so callers see it as a failure.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

bool LocalS3Store::createBucket(const QString& name) const {
    return aws({QStringLiteral("s3api"), QStringLiteral("create-bucket"), QStringLiteral("--bucket"), name})
               .exitCode == 0;
}
