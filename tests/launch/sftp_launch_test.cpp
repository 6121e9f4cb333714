// A launch target whose service is an sftp:// address: the launch job connects, publishes the release over
// SFTP with no API key, and rolls back by switching the live release.

#include "launch_test_support.h"
#include "support/ssh_server.h"
#include "support/temp_home.h"

namespace {

// Fixture that adds an SSH server to LaunchTest and makes its "www" site folder the launch target;
// SetUp clears SSH_AUTH_SOCK for the test, and TearDown restores it when it held a value.
class SftpLaunchTest : public LaunchTest {
protected:
    void SetUp() override {
        LaunchTest::SetUp();
        // Saved before it is unset, so that no SSH agent from outside the test takes part in the
        // connection.
        m_agent = qgetenv("SSH_AUTH_SOCK");
        qunsetenv("SSH_AUTH_SOCK");
        // If the server fails to start, the assert stops the test and prints the server's error.
        ASSERT_TRUE(ssh.start()) << ssh.error().toStdString();
        ssh.letIn(home.path());
        www = ssh.makeSiteFolder(QStringLiteral("www"));
    }
    void TearDown() override {
        LaunchTest::TearDown();
        // An empty or absent value is not written back, so the variable stays unset.
        if (!m_agent.isEmpty()) {
            qputenv("SSH_AUTH_SOCK", m_agent);
        }
    }

    Project sftpProject() {
        // This is the same package.json that makeProject writes, but the service is the server's
        // URL for www, so the launch goes over SFTP rather than to the fake hosting service.
        const QString json =
            QStringLiteral(
                R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "%1", "service": "%2"}}}})")
                .arg(siteDomain, ssh.url(www));
        home.writeFile(QStringLiteral("site/package.json"), json.toUtf8());
        return Project::fromPackageJson(path(QStringLiteral("site")), JsonUtils::decodeJson(json));
    }
    [[nodiscard]] QByteArray live(const QString& file) const {
        // Reads the file from the "current" folder under www, which is where the test expects the
        // release made live by the last switch or roll back.
        return readFileBytes(ssh.localPath(www) + QStringLiteral("/current/") + file);
    }

    struct Run : JobRun {
        // Each entry is the host and fingerprint of one question, joined by a space.
        QStringList asked; // "host fingerprint" of each host key question
    };
    // A launch, or with `hash` a roll back; asked about a host key, the user answers `trust`.
    Run run(const Project& project, const std::optional<QByteArray>& hash = std::nullopt,
            bool trust = false) {
        QStringList asked;
        // This is passed to runTarget as `prepare`, so it connects before the job starts and
        // catches a question asked while connecting. `asked` is captured by reference, which holds
        // because runTarget runs the job to its end before returning.
        const auto answer = [trust, &asked](LaunchJob* job) {
            QObject::connect(job, &LaunchJob::hostKeyAsked, job,
                             [job, trust, &asked](const QString& host, const QString& fingerprint) {
                                 asked.append(host + QLatin1Char(' ') + fingerprint);
                                 job->answerHostKey(trust);
                             });
        };
        // The JobRun base comes from runTarget, and `asked` is copied in once the run has ended.
        Run outcome{runTarget(project, hash, answer), {}};
        outcome.asked = asked;
        return outcome;
    }

    SshServer ssh;
    QString www;

private:
    QByteArray m_agent;
};

// The server is reached on loopback, so the first step names 127.0.0.1.
const QString connecting = QStringLiteral("Connecting to 127.0.0.1");

} // namespace

TEST_F(SftpLaunchTest, TheJobPublishesToTheServerAndRollsBackWithoutAnApiKey) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>one</h1>");
    // 100 KiB of random bytes keeps the upload counts equal to the file's real size.
    const QByteArray image = randomBytes(100 * 1024);
    home.writeFile(QStringLiteral("site/assets/image.bin"), image);
    const Project project = sftpProject();

    const Run first = run(project);
    ASSERT_TRUE(first.result.success) << first.record.last().message.value_or(QString()).toStdString();
    EXPECT_EQ(first.record.titles(),
              QStringList({connecting, QStringLiteral("Creating bundle"), QStringLiteral("Uploading files"),
                           QStringLiteral("Switching to the new release")}));
    EXPECT_EQ(live(QStringLiteral("assets/image.bin")), image);
    // On the first launch every counted byte was sent.
    EXPECT_EQ(first.figures.bytesSent, first.figures.totalBytes);

    home.writeFile(QStringLiteral("site/index.html"), "<h1>two!</h1>");
    const Run second = run(project);
    ASSERT_TRUE(second.result.success) << second.record.last().message.value_or(QString()).toStdString();
    // Only index.html changed, so one part goes up: "<h1>two!</h1>" is 13 bytes.
    EXPECT_EQ(second.figures.partsUploaded, 1);
    EXPECT_EQ(second.figures.bytesSent, 13);
    EXPECT_EQ(live(QStringLiteral("index.html")), "<h1>two!</h1>");

    // Rolling back to the first bundle's hash sends nothing and only switches the release.
    const Run back = run(project, first.figures.bundleHash);
    ASSERT_TRUE(back.result.success) << back.record.last().message.value_or(QString()).toStdString();
    EXPECT_EQ(back.record.titles(),
              QStringList({connecting, QStringLiteral("Switching to the earlier release")}));
    EXPECT_EQ(back.figures.bytesSent, 0);
    EXPECT_EQ(live(QStringLiteral("index.html")), "<h1>one</h1>");

    // A host whose key the client does not know is put to the user: refused, the first step fails with the
    // key's fingerprint; trusted, the launch goes on and the key is recorded.
    const QString knownHosts = QDir(home.path()).filePath(QStringLiteral(".ssh/known_hosts"));
    QFile::remove(knownHosts);
    const QString question = QStringLiteral("127.0.0.1:%1 %2").arg(ssh.port()).arg(ssh.hostKeyFingerprint());
    const Run refused = run(project);
    EXPECT_FALSE(refused.result.success);
    EXPECT_EQ(refused.asked, QStringList(question));
    EXPECT_EQ(refused.record.last().title, connecting);
    EXPECT_EQ(refused.record.last().status, LaunchStepStatus::failed);
    EXPECT_TRUE(refused.record.last().message.value_or(QString()).contains(ssh.hostKeyFingerprint()))
        << refused.record.last().message.value_or(QString()).toStdString();
    // A refused key is not recorded.
    EXPECT_FALSE(QFile::exists(knownHosts));
    const Run trusted = run(project, std::nullopt, true);
    EXPECT_TRUE(trusted.result.success) << trusted.record.last().message.value_or(QString()).toStdString();
    EXPECT_EQ(trusted.asked, QStringList(question));
    EXPECT_TRUE(QFile::exists(knownHosts));
}
