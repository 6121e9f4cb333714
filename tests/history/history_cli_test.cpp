// The history commands of master-vorn-cli, run as processes against the fake service.

#include "launch/cli_test_support.h"
#include "publish/s3_publisher.h"
#include "services/launch_history.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/local_s3_store.h"
#include "support/ssh_server.h"
#include "utils/json_utils.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {

class HistoryCliTest : public CliTest {
protected:
    // Where the publisher keeps its history under the test's XDG_DATA_HOME.
    [[nodiscard]] QString cliDatabase() const {
        return path(QStringLiteral("data/MasterVorn/master-vorn/launch-history.sqlite"));
    }
    CliRun cli(const QStringList& arguments) { return run(arguments, environment()); }
    Json jsonOf(const CliRun& result) {
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return JsonUtils::decodeJson(result.out);
    }
    QStringList target() const { return {path(QStringLiteral("site")), QStringLiteral("prod")}; }
};

QStringList strings(const Json& array) {
    QStringList list;
    for (const Json& item : array) {
        list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
}

} // namespace

TEST_F(HistoryCliTest, HistoryListsLaunchesWithTheirFiguresNewestFirst) {
    home.writeFile(QStringLiteral("site/index.html"), "<h1>cli</h1>");
    (void)makeProject(QStringLiteral("site"));
    ASSERT_EQ(cli(QStringList{"launch"} + target()).exitCode, 0);
    server->setBehaviour(QStringLiteral("/api/0/finalize"), {.status = 503});
    home.writeFile(QStringLiteral("site/more.html"), "more");
    ASSERT_EQ(cli(QStringList{"launch"} + target()).exitCode, 1);

    const Json document = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    EXPECT_EQ(document["domain"], "site.example");
    ASSERT_EQ(document["entries"].size(), 2u);
    const Json& failed = document["entries"][0];
    const Json& published = document["entries"][1];
    EXPECT_EQ(failed["result"], "failed");
    EXPECT_EQ(failed["failedStep"], "Finalizing launch");
    EXPECT_EQ(failed["message"], "Exception: Request failed: 503");
    EXPECT_EQ(failed["files"], 3);
    EXPECT_EQ(published["result"], "success");
    EXPECT_EQ(published["kind"], "launch");
    EXPECT_EQ(published["files"], 2);
    EXPECT_EQ(published["partsUploaded"], 2);
    EXPECT_EQ(published["added"], 2);
    EXPECT_EQ(published["rolledBackFrom"], nullptr);
    EXPECT_GT(published["id"].get<qint64>(), 0);
    // What the app's history reads is what the publisher wrote.
    LaunchHistory shared(cliDatabase());
    EXPECT_EQ(shared.entriesBlocking(LaunchService::launchKey(path("site"), "prod")).size(), 2);

    const CliRun text = cli(QStringList{"history"} + target());
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.startsWith("Launches of prod (site.example), newest first:\n"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("failed   launch  Finalizing launch: Exception: Request failed: 503"))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("success  launch  2 files, ")) << text.out.toStdString();
}

TEST_F(HistoryCliTest, ADryRunSaysWhatWouldChangeAndSendsNothing) {
    home.writeFile(QStringLiteral("site/index.html"), "v1");
    home.writeFile(QStringLiteral("site/old.html"), "old");
    (void)makeProject(QStringLiteral("site"));

    const Json before = jsonOf(cli(QStringList{"launch"} + target() + QStringList{"--dry-run", "--json"}));
    EXPECT_EQ(before["since"], nullptr);
    EXPECT_EQ(strings(before["added"]), QStringList({"index.html", "old.html", "package.json"}));
    EXPECT_TRUE(server->requests().isEmpty());

    ASSERT_EQ(cli(QStringList{"launch"} + target()).exitCode, 0);
    home.writeFile(QStringLiteral("site/index.html"), "v2!");
    home.writeFile(QStringLiteral("site/new.html"), "new");
    QFile::remove(path(QStringLiteral("site/old.html")));
    const qsizetype requests = server->requests().size();

    const Json after = jsonOf(cli(QStringList{"launch"} + target() + QStringList{"--dry-run", "--json"}));
    EXPECT_TRUE(after["since"].is_number());
    EXPECT_EQ(strings(after["added"]), QStringList{"new.html"});
    EXPECT_EQ(strings(after["changed"]), QStringList{"index.html"});
    EXPECT_EQ(strings(after["removed"]), QStringList{"old.html"});
    EXPECT_EQ(after["probableUploadBytes"], 6);
    EXPECT_EQ(server->requests().size(), requests);

    const CliRun text = cli(QStringList{"launch"} + target() + QStringList{"--dry-run"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.contains(
        "  1 added, 1 changed, 1 removed · about 6 B to upload\n  + new.html\n  ~ index.html\n"
        "  - old.html\nNothing was sent (dry run).\n"))
        << text.out.toStdString();
    EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(HistoryCliTest, RollbackPublishesAnEarlierLaunchOrSaysWhyNot) {
    home.writeFile(QStringLiteral("site/index.html"), "first");
    (void)makeProject(QStringLiteral("site"));
    ASSERT_EQ(cli(QStringList{"launch"} + target()).exitCode, 0);
    const QString firstCopy = path(QStringLiteral("first-copy"));
    ASSERT_TRUE(QDir().rename(server->publishedFolder(siteDomain), firstCopy));
    home.writeFile(QStringLiteral("site/index.html"), "second");
    ASSERT_EQ(cli(QStringList{"launch"} + target()).exitCode, 0);
    const Json listed = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    const QString firstId = QString::number(listed["entries"][1]["id"].get<qint64>());
    const QString firstHash = QString::fromStdString(listed["entries"][1]["bundleHash"].get<std::string>());
    const int partUploads = server->requestCount(QStringLiteral("/api/0/missing"));

    const CliRun rolledBack = cli(QStringList{"rollback"} + target() + QStringList{firstId});
    EXPECT_EQ(rolledBack.exitCode, 0) << rolledBack.err.toStdString();
    EXPECT_TRUE(rolledBack.out.contains("Roll back succeeded: site.example")) << rolledBack.out.toStdString();
    EXPECT_EQ(treeDifferences(firstCopy, server->publishedFolder(siteDomain)), QStringList());
    EXPECT_EQ(server->requestCount(QStringLiteral("/api/0/missing")), partUploads);
    const Json after = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    ASSERT_EQ(after["entries"].size(), 3u);
    EXPECT_EQ(after["entries"][0]["kind"], "rollback");
    EXPECT_EQ(after["entries"][0]["rolledBackFrom"], listed["entries"][1]["id"]);

    server->forgetBundle(firstHash);
    const int finalized = server->finalizedCount();
    const CliRun lacking = cli(QStringList{"rollback"} + target() + QStringList{firstId});
    EXPECT_EQ(lacking.exitCode, 1);
    EXPECT_TRUE(lacking.err.contains(
        "[failed] Suggesting bundle: The service no longer holds this launch; rebuild and launch instead"))
        << lacking.err.toStdString();
    EXPECT_EQ(server->finalizedCount(), finalized);

    struct Case {
        QStringList arguments;
        int exitCode;
        const char* error;
    };
    for (const Case& c :
         {Case{QStringList{"rollback"} + target() + QStringList{"999"}, 1,
               "master-vorn-cli: No launch #999 in the history of this launch target"},
          Case{QStringList{"rollback"} + target() + QStringList{"first"}, 2,
               "master-vorn-cli: rollback takes a project folder, a site name and a launch id"},
          Case{QStringList{"history"} + target() + QStringList{"extra"}, 2,
               "master-vorn-cli: history takes a project folder and a site name"}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun result = cli(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_TRUE(result.err.startsWith(QString::fromUtf8(c.error))) << result.err.toStdString();
    }
}

TEST_F(HistoryCliTest, ADomainWithControlsIsEscapedInEveryLineAndDocument) {
    // ESC starting a colour, BEL, a right-to-left override, the one-byte CSI (C1) and DEL.
    const QString domain = QStringLiteral("site.example\x1b[31m\x07\u202e\u009b\x7f");
    const QString printed = QStringLiteral("site.example\\x1b[31m\\x07\\u202e\\x9b\\x7f");
    home.writeFile(QStringLiteral("site/index.html"), "first");
    home.writeFile(QStringLiteral("site/package.json"),
                   QStringLiteral(R"({"name": "site", "vorn": {"sites": {"prod": {"domain": )"
                                  R"("site.example\u001b[31m\u0007\u202e\u009b\u007f", "service": "%1"}}}})")
                       .arg(server->service())
                       .toUtf8());
    // What the terminal must never see raw.
    const auto rawControls = [](const QString& text) {
        return std::count_if(text.begin(), text.end(), [](QChar c) {
            const char16_t code = c.unicode();
            return (code < 0x20 && code != u'\n') || (code >= 0x7f && code < 0xa0) || code == 0x202e;
        });
    };

    const CliRun launched = cli(QStringList{"launch"} + target());
    ASSERT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    const CliRun failed = [&] {
        server->setBehaviour(QStringLiteral("/api/0/finalize"), {.status = 503});
        home.writeFile(QStringLiteral("site/index.html"), "second");
        return cli(QStringList{"launch"} + target());
    }();
    ASSERT_EQ(failed.exitCode, 1);
    server->setBehaviour(QStringLiteral("/api/0/finalize"), {});
    const Json listed = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    const QString firstId = QString::number(listed["entries"][1]["id"].get<qint64>());
    const CliRun rolledBack = cli(QStringList{"rollback"} + target() + QStringList{firstId});
    ASSERT_EQ(rolledBack.exitCode, 0) << rolledBack.err.toStdString();

    struct Case {
        const char* name;
        CliRun result;
        QString expected; // a line printed on standard output, or "" for a JSON document with the domain
    };
    const QList<Case> cases = {
        {"the launch", launched, QStringLiteral("Launch succeeded: ") + printed},
        {"the roll back", rolledBack, QStringLiteral("Roll back succeeded: ") + printed},
        {"the history", cli(QStringList{"history"} + target()),
         QStringLiteral("Launches of prod (%1), newest first:").arg(printed)},
        {"the dry run", cli(QStringList{"launch"} + target() + QStringList{"--dry-run"}),
         QStringLiteral("Since launch #")},
        {"the history as JSON", cli(QStringList{"history"} + target() + QStringList{"--json"}), {}},
        {"the dry run as JSON",
         cli(QStringList{"launch"} + target() + QStringList{"--dry-run", "--json"}),
         {}},
        {"a failed launch", failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawControls(c.result.out), 0) << c.result.out.toStdString();
        EXPECT_EQ(rawControls(c.result.err), 0) << c.result.err.toStdString();
        if (!c.expected.isEmpty()) {
            const QStringList lines = c.result.out.split(QLatin1Char('\n'));
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const QString& line) {
                return line.startsWith(c.expected);
            })) << c.result.out.toStdString();
        } else if (c.result.out.startsWith(QLatin1Char('{'))) {
            // JSON escapes that a reader decodes back to the very domain.
            EXPECT_TRUE(c.result.out.contains(
                QStringLiteral(R"("domain": "site.example\u001b[31m\u0007\u202e\u009b\u007f")")))
                << c.result.out.toStdString();
            EXPECT_EQ(QString::fromStdString(jsonOf(c.result)["domain"].get<std::string>()), domain);
        }
    }
}

TEST_F(HistoryCliTest, AFolderTargetLaunchesAndRollsBackWithoutAnApiKey) {
    home.writeFile(QStringLiteral("site/index.html"), "first");
    const QString www = path(QStringLiteral("www"));
    home.writeFile(
        QStringLiteral("site/package.json"),
        QStringLiteral(
            R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "%1", "service": "file://%2"}}}})")
            .arg(siteDomain, www)
            .toUtf8());
    const QProcessEnvironment noKey = environment(true, false);
    const auto liveIndex = [&www]() {
        return QString::fromUtf8(readFileBytes(www + QStringLiteral("/current/index.html")));
    };

    const CliRun first = run(QStringList{"launch"} + target(), noKey);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("[completed] Copying files (")) << first.out.toStdString();
    EXPECT_EQ(liveIndex(), QStringLiteral("first"));
    home.writeFile(QStringLiteral("site/index.html"), "second");
    ASSERT_EQ(run(QStringList{"launch"} + target(), noKey).exitCode, 0);
    EXPECT_EQ(liveIndex(), QStringLiteral("second"));
    EXPECT_TRUE(server->requests().isEmpty());

    const Json listed = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    ASSERT_EQ(listed["entries"].size(), 2u);
    EXPECT_EQ(listed["entries"][0]["partsUploaded"], 1);
    const QString firstId = QString::number(listed["entries"][1]["id"].get<qint64>());
    const CliRun rolledBack = run(QStringList{"rollback"} + target() + QStringList{firstId}, noKey);
    EXPECT_EQ(rolledBack.exitCode, 0) << rolledBack.err.toStdString();
    EXPECT_TRUE(rolledBack.out.contains("[completed] Switching release (")) << rolledBack.out.toStdString();
    EXPECT_EQ(liveIndex(), QStringLiteral("first"));
}

TEST_F(HistoryCliTest, ABucketTargetLaunchesWithTheKeysOfTheEnvironmentOrTheSettings) {
    const LocalS3Store store;
    ASSERT_TRUE(store.isRunning()) << store.error().toStdString();
    ASSERT_TRUE(store.createBucket(QStringLiteral("site-bucket")));
    const QString bucket = store.service(QStringLiteral("site-bucket"));
    home.writeFile(QStringLiteral("site/index.html"), "first");
    home.writeFile(
        QStringLiteral("site/package.json"),
        QStringLiteral(R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "%1", "service": "%2"}}}})")
            .arg(siteDomain, bucket)
            .toUtf8());
    QProcessEnvironment keys = environment(true, false);
    keys.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), LocalS3Store::accessKeyId());
    keys.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), LocalS3Store::secretAccessKey());

    const CliRun first = run(QStringList{"launch"} + target(), keys);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    EXPECT_FALSE(first.out.contains(LocalS3Store::secretAccessKey()));
    EXPECT_EQ(store.aws({"s3", "cp", "s3://site-bucket/index.html", "-"}).out, QByteArray("first"));

    // Without keys in the environment or a file, the ones kept in the settings for the bucket's address.
    QProcessEnvironment none = environment(true, false);
    none.remove(QStringLiteral("AWS_ACCESS_KEY_ID"));
    none.remove(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    home.writeFile(QStringLiteral("site/index.html"), "second");
    const CliRun missing = run(QStringList{"launch"} + target(), none);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("No keys for the bucket")) << missing.err.toStdString();
    ASSERT_TRUE(credentialStoreReady());
    runTask(PreferencesService::instance().setApiKeys(
        {{bucket, LocalS3Store::accessKeyId() + QLatin1Char(':') + LocalS3Store::secretAccessKey()}}));
    const CliRun stored = run(QStringList{"launch"} + target(), none);
    EXPECT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(store.aws({"s3", "cp", "s3://site-bucket/index.html", "-"}).out, QByteArray("second"));

    // The bucket holds only its latest launch: a roll back to the first says why it is not possible.
    const Json listed = jsonOf(cli(QStringList{"history"} + target() + QStringList{"--json"}));
    const QString firstId =
        QString::number(listed["entries"][listed["entries"].size() - 1]["id"].get<qint64>());
    const CliRun back = run(QStringList{"rollback"} + target() + QStringList{firstId}, keys);
    EXPECT_EQ(back.exitCode, 1);
    EXPECT_TRUE(back.err.contains(S3Publisher::rollbackRefusedText())) << back.err.toStdString();
}

TEST_F(HistoryCliTest, AnUnknownServerIsTrustedOnlyByTheFingerprintGivenOnTheCommandLine) {
    SshServer ssh;
    ASSERT_TRUE(ssh.start()) << ssh.error().toStdString();
    ssh.letIn(home.path());
    ASSERT_TRUE(QFile::remove(path(QStringLiteral(".ssh/known_hosts")))); // the server is not known yet
    const QString www = ssh.makeSiteFolder(QStringLiteral("www"));
    home.writeFile(QStringLiteral("site/index.html"), "over ssh");
    home.writeFile(
        QStringLiteral("site/package.json"),
        QStringLiteral(R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "%1", "service": "%2"}}}})")
            .arg(siteDomain, ssh.url(www))
            .toUtf8());
    QProcessEnvironment env = environment(true, false);
    env.remove(QStringLiteral("SSH_AUTH_SOCK"));
    const QString fingerprint = ssh.hostKeyFingerprint();
    ASSERT_TRUE(fingerprint.startsWith(QLatin1String("SHA256:")));

    const CliRun refused = run(QStringList{"launch"} + target(), env);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(
        QStringLiteral("its host key has the fingerprint %1. If that is the server's key, "
                       "run again with --accept-host-key %1")
            .arg(fingerprint)))
        << refused.err.toStdString();
    const CliRun other =
        run(QStringList{"launch"} + target() + QStringList{"--accept-host-key", "SHA256:other"}, env);
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(ssh.localPath(www) + QStringLiteral("/current")));

    const CliRun accepted =
        run(QStringList{"launch"} + target() + QStringList{"--accept-host-key", fingerprint}, env);
    EXPECT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
    EXPECT_EQ(readFileBytes(ssh.localPath(www) + QStringLiteral("/current/index.html")), "over ssh");
    // Recorded: the next launch needs no flag.
    home.writeFile(QStringLiteral("site/index.html"), "again");
    const CliRun later = run(QStringList{"launch"} + target(), env);
    EXPECT_EQ(later.exitCode, 0) << later.err.toStdString();
    EXPECT_EQ(readFileBytes(ssh.localPath(www) + QStringLiteral("/current/index.html")), "again");

    EXPECT_EQ(run(QStringList{"launch"} + target() + QStringList{"--accept-host-key"}, env).exitCode, 2);
}
