/*
 * Tests the login stage of SftpPublisher against a local SSH server from SftpTestBase. It covers
 * trust of the host key through known_hosts and the order in which user keys are tried. It also
 * covers the messages for a changed key, a refused login, an unwritable folder, a closed port and
 * a silent server. Each test publishes the site folder written in SetUp and judges success by the
 * current symlink left in the target folder. OpenSSH's ssh-keygen is run on the known_hosts file
 * the publisher writes, so a tool outside this code checks the file's format.
 */
#include "publish/sftp_test_support.h"
#include "support/event_loop_checker.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <unistd.h>

namespace {

// Who the server is and who we are: host keys against ~/.ssh/known_hosts, the user's keys, and the failures
// a person must be able to tell apart.
class SftpLogin : public SftpTestBase {
protected:
    // Returning on a fatal failure from startServer leaves that failure to stop the test body, so
    // no test runs without a server.
    void SetUp() override {
        startServer(SshServer::Sftp::server);
        if (HasFatalFailure()) {
            return;
        }
        target = server->makeSiteFolder(QStringLiteral("www"));
        home.writeFile(QStringLiteral("site/index.html"), "<h1>hello</h1>");
    }

    // A launch counts as published when target/current is a symlink. The server's local path
    // reaches it directly, not through SFTP.
    [[nodiscard]] bool published() const {
        return QFileInfo(server->localPath(target) + QStringLiteral("/current")).isSymLink();
    }
    // ssh-keygen -F exits 0 and prints the entry when the host is in the file, and both are
    // required here. A run that does not finish within 30 s counts as not found.
    [[nodiscard]] static bool openSshKnows(const QString& host, const QString& knownHostsFile) {
        QProcess lookUp;
        lookUp.start(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-F"), host, QStringLiteral("-f"), knownHostsFile});
        return lookUp.waitForFinished(30000) && lookUp.exitCode() == 0 &&
               !lookUp.readAllStandardOutput().trimmed().isEmpty();
    }
    // The [host]:port form that OpenSSH uses for a host on a non-default port; the known_hosts
    // checks below use it.
    [[nodiscard]] QString hostName() const { return QStringLiteral("[127.0.0.1]:%1").arg(server->port()); }

    QString target;
};

// Three launches: one with no acceptance, one accepting a made-up fingerprint of the right shape,
// then one accepting the true fingerprint. Only the last may write known_hosts and publish. The
// first two must leave the file absent and report the real fingerprint.
TEST_F(SftpLogin, AnUnknownHostKeyIsRefusedWithItsFingerprintUntilExactlyThatOneIsAccepted) {
    giveKey(server->userKey(), QStringLiteral("id_ed25519"));
    const QString fingerprint = server->hostKeyFingerprint();
    ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:"))) << fingerprint.toStdString();

    const SftpRun refused = launch(server->url(target));
    EXPECT_FALSE(refused.succeeded);
    EXPECT_TRUE(refused.failure().contains(QStringLiteral("is unknown: ") + fingerprint))
        << refused.failure().toStdString();
    EXPECT_EQ(refused.unknownHostKey, fingerprint);
    EXPECT_FALSE(QFile::exists(knownHosts()));
    EXPECT_FALSE(published());

    SftpPublisher::Options another;
    // SHA256: followed by 43 characters has the shape of a real fingerprint but matches no key.
    another.acceptedHostKey = QStringLiteral("SHA256:") + QString(43, QLatin1Char('A'));
    const SftpRun notThatOne = launch(server->url(target), another);
    EXPECT_FALSE(notThatOne.succeeded);
    EXPECT_TRUE(notThatOne.failure().contains(fingerprint)) << notThatOne.failure().toStdString();
    EXPECT_FALSE(QFile::exists(knownHosts()));
    EXPECT_FALSE(published());

    SftpPublisher::Options accepted;
    accepted.acceptedHostKey = fingerprint;
    const SftpRun first = launch(server->url(target), accepted);
    ASSERT_TRUE(first.succeeded) << first.failure().toStdString();
    EXPECT_TRUE(published());
    // Recorded as OpenSSH records a host on another port, and found there by OpenSSH itself.
    EXPECT_TRUE(
        readFileBytes(knownHosts()).startsWith((hostName() + QStringLiteral(" ssh-ed25519 ")).toUtf8()))
        << readFileBytes(knownHosts()).toStdString();
    EXPECT_TRUE(openSshKnows(hostName(), knownHosts()));

    // Later launches need no acceptance, also once OpenSSH has hashed the file's host names.
    home.writeFile(QStringLiteral("site/index.html"), "<h1>again</h1>");
    const SftpRun later = launch(server->url(target));
    EXPECT_TRUE(later.succeeded) << later.failure().toStdString();
    QProcess hashing;
    hashing.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), knownHosts()});
    ASSERT_TRUE(hashing.waitForFinished(30000));
    ASSERT_FALSE(readFileBytes(knownHosts()).contains("127.0.0.1"));
    home.writeFile(QStringLiteral("site/index.html"), "<h1>hashed</h1>");
    const SftpRun hashed = launch(server->url(target));
    EXPECT_TRUE(hashed.succeeded) << hashed.failure().toStdString();
    EXPECT_EQ(readFileBytes(server->localPath(target) + QStringLiteral("/current/index.html")),
              "<h1>hashed</h1>");
}

// In the window and the CLI the launch asks the user about a host key it does not know, once.
TEST_F(SftpLogin, AnUnknownHostKeyIsTrustedWhenTheUserSaysSoWhenAsked) {
    // The first pass answers no and the second yes. Each must ask exactly once, and only the yes
    // writes known_hosts and publishes. The final launch then finds the key and must not ask at
    // all.
    giveKey(server->userKey(), QStringLiteral("id_ed25519"));
    const QString fingerprint = server->hostKeyFingerprint();
    QStringList asked;
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "trusted" : "not trusted");
        trustAnswer = [&asked, answer](const QString& host, const QString& shown) {
            asked.append(host + QLatin1Char(' ') + shown);
            return answer;
        };
        const SftpRun run = launch(server->url(target));
        EXPECT_EQ(run.succeeded, answer) << run.failure().toStdString();
        EXPECT_EQ(asked, QStringList(QStringLiteral("127.0.0.1:%1 %2").arg(server->port()).arg(fingerprint)));
        EXPECT_EQ(QFile::exists(knownHosts()), answer);
        EXPECT_EQ(published(), answer);
        if (!answer) {
            EXPECT_TRUE(run.failure().contains(fingerprint)) << run.failure().toStdString();
        }
        asked.clear();
    }
    home.writeFile(QStringLiteral("site/index.html"), "<h1>known now</h1>");
    const SftpRun known = launch(server->url(target));
    EXPECT_TRUE(known.succeeded) << known.failure().toStdString();
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(SftpLogin, AChangedHostKeyIsRefusedEvenWhenItsFingerprintIsAccepted) {
    // After a trusted launch the server gets a new host key. Both a plain launch and one accepting
    // the new fingerprint must fail with the changed-key warning. They must also leave known_hosts
    // byte for byte as before and leave the first launch's page in place.
    trustEachOther();
    const SftpRun before = launch(server->url(target));
    ASSERT_TRUE(before.succeeded) << before.failure().toStdString();
    const QByteArray known = readFileBytes(knownHosts());

    server->stop();
    server->newHostKey();
    ASSERT_TRUE(server->start()) << server->error().toStdString();
    const QString changed = server->hostKeyFingerprint();
    home.writeFile(QStringLiteral("site/index.html"), "<h1>not sent</h1>");
    SftpPublisher::Options accepted;
    accepted.acceptedHostKey = changed;
    bool asked = false;
    // The answer sets asked and returns true, so a question, if one were asked, would be answered
    // with trust.
    trustAnswer = [&asked](const QString&, const QString&) { return asked = true; };
    for (const SftpPublisher::Options& options : {SftpPublisher::Options{}, accepted}) {
        const SftpRun refused = launch(server->url(target), options);
        EXPECT_FALSE(refused.succeeded);
        EXPECT_TRUE(refused.failure().contains(
            QStringLiteral("WARNING: the host key of %1 has changed: it is now %2").arg(hostName(), changed)))
            << refused.failure().toStdString();
        // unknownHostKey stays unset: a changed key is not offered for acceptance the way an
        // unknown one is.
        EXPECT_EQ(refused.unknownHostKey, std::nullopt);
    }
    EXPECT_FALSE(asked); // a changed key is no question
    EXPECT_EQ(readFileBytes(knownHosts()), known);
    EXPECT_EQ(readFileBytes(server->localPath(target) + QStringLiteral("/current/index.html")),
              "<h1>hello</h1>");
}

// The login takes the agent's keys, then ~/.ssh's usual key files, then the file MASTER_VORN_SSH_KEY names.
TEST_F(SftpLogin, TheLoginTriesTheAgentThenTheUsualKeyFilesThenTheNamedOne) {
    // Each case sets the agent, ~/.ssh/id_ed25519 and MASTER_VORN_SSH_KEY anew, so no case
    // inherits the previous case's keys.
    trustEachOther();
    const QString right = server->userKey();
    const QString wrong = SshServer::makeKey(QDir(home.path()).filePath(QStringLiteral("wrong_key")));
    const QString usual = QDir(sshFolder()).filePath(QStringLiteral("id_ed25519"));
    // An agent holding the authorized key, for the cases that use one.
    const QString agentSocket = QDir(home.path()).filePath(QStringLiteral("agent.sock"));
    QProcess agent;
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), agentSocket});
    // ssh-agent -D stays in the foreground, held by this QProcess until the kill at the end. The
    // wait lasts until its socket exists, so ssh-add never runs before the agent listens.
    ASSERT_TRUE(waitUntil([&agentSocket]() { return QFileInfo::exists(agentSocket); }));
    QProcess adding;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), agentSocket);
    adding.setProcessEnvironment(environment);
    // Only ssh-add gets SSH_AUTH_SOCK here; the test process sets or unsets it per case below.
    adding.start(QStringLiteral("ssh-add"), {QStringLiteral("-q"), right});
    ASSERT_TRUE(adding.waitForFinished(30000) && adding.exitCode() == 0)
        << adding.readAllStandardError().toStdString();

    struct Case {
        const char* name;
        bool agent;
        QString usualKey;     // empty: none in ~/.ssh
        QString namedKey;     // empty: MASTER_VORN_SSH_KEY unset
        QString loggedInWith; // empty: refused
    };
    // In the first case the agent's right key logs in although ~/.ssh holds a wrong one. In the
    // last case the usual file and the named file both hold wrong keys, so the refusal lists both
    // paths tried, usual then wrong.
    const QList<Case> cases{
        {"the agent first", true, wrong, QString(), QStringLiteral("the SSH agent")},
        {"a usual key file", false, right, QString(), usual},
        {"the named file after a refused usual one", false, wrong, right, right},
        {"the named file alone", false, QString(), right, right},
        {"no key that the server takes", false, wrong, wrong, QString()},
    };
    int launchNumber = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        each.agent ? qputenv("SSH_AUTH_SOCK", agentSocket.toUtf8()) : qunsetenv("SSH_AUTH_SOCK");
        QFile::remove(usual);
        if (!each.usualKey.isEmpty()) {
            giveKey(each.usualKey, QStringLiteral("id_ed25519"));
        }
        each.namedKey.isEmpty() ? qunsetenv("MASTER_VORN_SSH_KEY")
                                : qputenv("MASTER_VORN_SSH_KEY", each.namedKey.toUtf8());
        // A numbered page per launch lets each case tell whether this launch, and not an earlier
        // one, was published.
        home.writeFile(QStringLiteral("site/index.html"), QByteArray::number(++launchNumber));

        const SftpRun run = launch(server->url(target));
        const LaunchStep* connecting = run.step(QStringLiteral("Connecting to 127.0.0.1"));
        ASSERT_NE(connecting, nullptr);
        if (each.loggedInWith.isEmpty()) {
            EXPECT_FALSE(run.succeeded);
            EXPECT_TRUE(run.failure().contains(
                QStringLiteral("Authentication refused by %1@127.0.0.1:%2 (tried %3, %4)")
                    .arg(SshServer::user())
                    .arg(server->port())
                    .arg(usual, wrong)))
                << run.failure().toStdString();
            // A refused launch must leave an earlier case's page, never this launch's number.
            EXPECT_NE(readFileBytes(server->localPath(target) + QStringLiteral("/current/index.html")),
                      QByteArray::number(launchNumber));
        } else {
            EXPECT_TRUE(run.succeeded) << run.failure().toStdString();
            // Which key logged in is read from the Connecting step's log line: either the SSH
            // agent or the path of the key file.
            EXPECT_TRUE(connecting->logs.lines().contains(
                QStringLiteral("✅ Logged in as %1 with %2").arg(SshServer::user(), each.loggedInWith)))
                << connecting->logs.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(readFileBytes(server->localPath(target) + QStringLiteral("/current/index.html")),
                      QByteArray::number(launchNumber));
        }
    }
    // The agent is stopped only after all cases; an early return from a failed assertion leaves it
    // to QProcess's destructor, which kills it.
    agent.kill();
    agent.waitForFinished(5000);
}

TEST_F(SftpLogin, AFolderTheAccountMayNotWriteFailsSayingSo) {
    trustEachOther();
    const QString locked = server->makeSiteFolder(QStringLiteral("locked"));
    // Root writes through any mode bits: an immutable folder refuses it too.
    const bool root = ::geteuid() == 0;
    QProcess locking;
    if (root) {
        locking.start(QStringLiteral("chattr"), {QStringLiteral("+i"), locked});
        if (!locking.waitForFinished(30000) || locking.exitCode() != 0) {
            GTEST_SKIP() << "cannot make a folder immutable here: "
                         << locking.readAllStandardError().toStdString();
        }
    } else {
        // Owner read and execute only: the folder can be listed and entered, but nothing can be
        // created in it.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    }
    const SftpRun run = launch(server->url(locked + QStringLiteral("/www")));
    // The restriction is lifted right after the launch and before the checks, so a failed
    // expectation does not leave a locked folder behind.
    if (root) {
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    } else {
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_FALSE(run.succeeded);
    EXPECT_TRUE(run.failure().contains(QStringLiteral("Permission denied on %1/www on ").arg(locked)))
        << run.failure().toStdString();
    // The failure lands on the Uploading files step, so the login itself got through.
    EXPECT_EQ(run.step(QStringLiteral("Uploading files"))->status, LaunchStepStatus::failed);
}

// A server that is not there and one that never answers fail the first step, each in its own words and the
// latter within the time limit.
TEST_F(SftpLogin, AServerThatRefusesOrNeverAnswersFailsTheConnection) {
    trustEachOther();
    QTcpServer silent; // takes connections and says nothing
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    // held keeps each accepted connection; none is ever read from or written to.
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection,
                     [&silent, &held]() { held.append(silent.nextPendingConnection()); });
    const int silentPort = silent.serverPort();
    // With the real server stopped, its port refuses connections, which gives the first failure.
    server->stop();
    SftpPublisher::Options quick;
    // The one-second limit keeps the silent case short, and the message names the limit as 1 s.
    quick.timeout = std::chrono::seconds(1);

    const SftpRun refused = launch(server->url(target), quick);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_TRUE(refused.failure().contains(
        QStringLiteral("Cannot connect to %1@127.0.0.1:%2: ").arg(SshServer::user()).arg(server->port())))
        << refused.failure().toStdString();
    EXPECT_TRUE(refused.failure().contains(QStringLiteral("refused"))) << refused.failure().toStdString();

    // The wait for the silent server blocks a worker, not the window.
    const EventLoopChecker checker;
    const SftpRun unanswered = launch(
        QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(SshServer::user()).arg(silentPort).arg(target), quick);
    EXPECT_FALSE(unanswered.succeeded);
    EXPECT_EQ(unanswered.failure(),
              QStringLiteral("TimeoutException: No answer from %1@127.0.0.1:%2 within 1 s")
                  .arg(SshServer::user())
                  .arg(silentPort));
    // The longest gap the checker reports must stay under 700 ms, below the full second the launch
    // waited.
    EXPECT_LT(checker.longestGapMs(), 700);

    // A cancel does not wait for the limit, however long it is.
    SftpPublisher::Options patient;
    patient.timeout = std::chrono::seconds(600);
    // The third argument is a predicate on each reported step. Here it fires on the first running
    // step, so the cancel comes while Connecting waits, long before 600 s.
    const SftpRun cancelled =
        launch(QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(SshServer::user()).arg(silentPort).arg(target),
               patient, [](const LaunchStep& step) { return step.status == LaunchStepStatus::running; });
    EXPECT_FALSE(cancelled.succeeded);
    EXPECT_EQ(cancelled.failure(), QStringLiteral("Cancelled"));
    // These last checks read the unanswered launch: its Connecting step exists and ended failed.
    ASSERT_NE(unanswered.step(QStringLiteral("Connecting to 127.0.0.1")), nullptr);
    EXPECT_EQ(unanswered.step(QStringLiteral("Connecting to 127.0.0.1"))->status, LaunchStepStatus::failed);
}

} // namespace
