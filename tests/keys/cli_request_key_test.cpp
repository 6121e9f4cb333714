// master-vorn-cli request-key as a separate process against the fake service: the address and request id
// printed, the browser opened when there is a desktop, the key stored (in the credential store, or, with
// none, in the preferences file after saying so) and never printed; Ctrl-C; and how the command line speaks.

#include "keys_test_support.h"
#include "services/preferences_service.h"
#include "support/credential_store_check.h"
#include "support/keyring_lock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <sys/stat.h>

namespace {

// One CLI run: its exit code (-1 when it did not exit normally), and its standard output and
// standard error decoded as UTF-8.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliRequestKey : public KeyRequestTest {
protected:
    void SetUp() override {
        KeyRequestTest::SetUp();
        // The default path stores keys in the credential store, so these tests need one.
        ASSERT_TRUE(credentialStoreReady());
        // A stand-in for the desktop's opener: it writes down what it was asked to open.
        const QString opener = home.writeFile(QStringLiteral("bin/xdg-open"),
                                              "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$VORN_OPENED_FILE\"\n");
        // The script has to be executable to stand in for xdg-open on PATH; it appends each
        // argument as a line to the file named by VORN_OPENED_FILE.
        QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
    }

    [[nodiscard]] QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    // A user's shell: its own home, the test certificate trusted, a desktop (or none), the session bus (or
    // none).
    [[nodiscard]] QProcessEnvironment environment(bool desktop = true, bool sessionBus = true) const {
        // Starts from this process's environment so the session bus and the rest stay available,
        // then points HOME and the XDG config and data folders at the temporary home, so the CLI's
        // preferences land there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        // Through this variable the CLI trusts the fake service's test certificate.
        env.insert(QStringLiteral("MASTER_VORN_CA_CERTS"), FakeHostingService::certificateFile());
        env.insert(QStringLiteral("VORN_OPENED_FILE"), path(QStringLiteral("opened.txt")));
        // The bin folder with the recording xdg-open comes first on PATH.
        env.insert(QStringLiteral("PATH"),
                   path(QStringLiteral("bin")) + ":" + env.value(QStringLiteral("PATH")));
        // An inherited API key would be used before the stored one, so it is removed. Both display
        // variables are cleared, and DISPLAY is set to ":99" only when a desktop is wanted.
        env.remove(QStringLiteral("MASTER_VORN_API_KEY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        if (desktop) {
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        }
        // Without DBUS_SESSION_BUS_ADDRESS the CLI reaches no credential store; the "no credential
        // store" test relies on this.
        if (!sessionBus) {
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        }
        return env;
    }

    static void start(QProcess& process, const QStringList& arguments, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        // VORN_CLI_PATH is a compile-time string naming the CLI binary.
        process.start(QStringLiteral(VORN_CLI_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The event loop keeps running meanwhile: the fake service lives in this process.
    static CliRun finish(QProcess& process) {
        // Allows the CLI up to 60 seconds.
        EXPECT_TRUE(waitUntil([&]() { return process.state() == QProcess::NotRunning; }, 60000));
        // A crash or a death by signal counts as -1; the output is read only once the process has
        // stopped.
        return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    CliRun run(const QStringList& arguments, const QProcessEnvironment& env) {
        QProcess process;
        start(process, arguments, env);
        return finish(process);
    }

    // Runs request-key for the fake service and approves it with `key` once the poll waits.
    CliRun requestApprovedKey(const QString& key, const QProcessEnvironment& env) {
        QProcess process;
        start(process, {QStringLiteral("request-key"), server->service()}, env);
        // The approval is sent only once the CLI's poll waits at the fake service, using whatever
        // request id the service issued last.
        EXPECT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }, 30000));
        server->approveKeyRequest(server->lastKeyRequestId(), key);
        return finish(process);
    }

    // A project whose launch target "prod" publishes to the fake service.
    QString makeProject() {
        home.writeFile(QStringLiteral("site/index.html"), "<h1>published</h1>");
        // The package.json defines a launch target "prod" under vorn.sites whose service is the
        // fake's domain, filled in through %1.
        home.writeFile(
            QStringLiteral("site/package.json"),
            QStringLiteral(R"({"name": "site", "vorn": {"sites": {"prod": {"domain": "site.example",
                                      "service": "%1"}}}})")
                .arg(server->service())
                .toUtf8());
        return path(QStringLiteral("site"));
    }

    static QString rawApiKeys() {
        // The CLI changed the file from another process, so resetStore comes first; the raw
        // "api_keys" value is then read straight from the settings.
        PreferencesService::instance().resetStore();
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                           QStringLiteral("master-vorn"));
        return settings.value(QStringLiteral("api_keys")).toString();
    }
};

} // namespace

TEST_F(CliRequestKey, PrintsTheAddressOpensTheBrowserAndStoresTheKeyWithoutPrintingIt) {
    const QString key = QStringLiteral("key-from-the-browser");
    const CliRun result = requestApprovedKey(key, environment());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QString approvalUrl = server->approvalUrl(QStringLiteral("req-1"));
    const QStringList lines = result.out.split(QLatin1Char('\n'));
    // The address is printed on a line of its own, indented by two spaces; that exact line is what
    // is checked.
    EXPECT_TRUE(lines.contains("  " + approvalUrl)) << result.out.toStdString();
    EXPECT_TRUE(lines.contains("Request ID: req-1"));
    EXPECT_TRUE(
        lines.contains("API key for " + server->service() + " stored in the system credential store."));
    // Neither the approved key nor the default secret of the fake's key-request answer may appear
    // in either output stream.
    for (const QString& secret : {key, FakeHostingService::KeyRequestAnswer().secret}) {
        EXPECT_FALSE(result.out.contains(secret) || result.err.contains(secret));
    }
    // The recording opener writes the address as it was given, followed by a newline; the file is
    // waited for rather than read once.
    EXPECT_TRUE(waitUntil([&]() { return readFileBytes(path("opened.txt")) == approvalUrl.toUtf8() + "\n"; }))
        << readFileBytes(path("opened.txt")).toStdString();

    // In the credential store, where this process finds it too; not in the preferences file.
    EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":""})").arg(server->service()));
    EXPECT_EQ(runTask(PreferencesService::instance().getApiKey(server->service())), key);

    // launch takes the stored key when the environment has none, and the environment's key first.
    server->addApiKey(key);
    const QString project = makeProject();
    const CliRun stored = run({QStringLiteral("launch"), project, QStringLiteral("prod")}, environment());
    EXPECT_EQ(stored.exitCode, 0) << stored.err.toStdString();
    EXPECT_EQ(server->finalizedCount(), 1);
    // With a wrong key in MASTER_VORN_API_KEY the launch exits with 1 and the finalized count
    // stays at 1, which shows the environment's key was used instead of the stored one.
    QProcessEnvironment withWrongKey = environment();
    withWrongKey.insert(QStringLiteral("MASTER_VORN_API_KEY"), QStringLiteral("not-a-key"));
    const CliRun fromEnvironment =
        run({QStringLiteral("launch"), project, QStringLiteral("prod")}, withWrongKey);
    EXPECT_EQ(fromEnvironment.exitCode, 1);
    EXPECT_EQ(server->finalizedCount(), 1);
}

TEST_F(CliRequestKey, WithoutACredentialStoreItSaysSoAndKeepsTheKeyInThePreferencesFile) {
    const QString key = QStringLiteral("kept-in-the-clear");
    // No desktop and no session bus: no browser is opened and no credential store is reachable.
    const CliRun result = requestApprovedKey(key, environment(false, false));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(
        result.err.startsWith("master-vorn-cli: warning: No system credential store is available, so API "
                              "keys will be kept unprotected in the preferences file ("))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("Open this address in a browser to approve the key request:"));
    EXPECT_TRUE(result.out.contains(" stored in the preferences file."));
    EXPECT_FALSE(result.out.contains(key) || result.err.contains(key));
    EXPECT_FALSE(QFile::exists(path("opened.txt"))); // no desktop, no browser
    // Without a store the key is written in plain text into the list, and the file must be
    // readable and writable by its owner only (mode 0600).
    EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":"%2"})").arg(server->service(), key));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path("config/MasterVorn/master-vorn.conf")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // Once a credential store is there, the key moves into it.
    EXPECT_EQ(runTask(PreferencesService::instance().getApiKey(server->service())), key);
    EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":""})").arg(server->service()));
}

TEST_F(CliRequestKey, CtrlCCancelsAtOnceAndStoresNothing) {
    struct Case {
        const char* name;
        bool requestAnswered;
    };
    // The interrupt comes at one of two moments: while the poll waits for approval, or while the
    // first key request is held unanswered by the fake.
    for (const Case& c : {Case{"while the poll waits for approval", true},
                          Case{"while the key request waits for its answer", false}}) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<FakeHostingService>();
        if (!c.requestAnswered) {
            // neverAnswer keeps the key request's connection open; openHeldConnections counts it.
            server->setBehaviour(QStringLiteral("/api/0/request-key"), {.neverAnswer = true});
        }
        QProcess process;
        start(process, {QStringLiteral("request-key"), server->service()}, environment());
        ASSERT_TRUE(waitUntil(
            [&]() {
                return c.requestAnswered ? server->openKeyPolls() == 1 : server->openHeldConnections() == 1;
            },
            30000));
        QElapsedTimer sinceInterrupt;
        sinceInterrupt.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const CliRun result = finish(process);
        // Not after the 30-second limit of the key request, nor the 90 seconds of a poll.
        EXPECT_LT(sinceInterrupt.elapsed(), 20000);
        // 130 is the shell convention of 128 plus SIGINT's number, 2.
        EXPECT_EQ(result.exitCode, 130);
        EXPECT_EQ(result.err, "master-vorn-cli: key request cancelled\n");
        // Both the poll and the held connection must close, and nothing may be stored.
        EXPECT_TRUE(
            waitUntil([&]() { return server->openKeyPolls() == 0 && server->openHeldConnections() == 0; }));
        EXPECT_TRUE(runTask(PreferencesService::instance().getApiKeys()).empty());
    }
}

TEST_F(CliRequestKey, SpeaksAsCommandLineToolsDo) {
    struct Case {
        const char* name;
        QStringList arguments;
        std::function<void(FakeHostingService&)> setUp;
        int exitCode;
        QString out; // the whole standard output, or its start when it ends with "..."
        QString err;
    };
    // "{service}" is a placeholder in the case arguments; it is replaced with the domain of that
    // case's own fresh fake service.
    const QString service = QStringLiteral("{service}"); // the service of the case's own fake
    const QString missing = path(QStringLiteral("nowhere"));
    // Runtime failures exit with 1, usage errors with 2, and --help and --version with 0.
    const QList<Case> cases = {
        {"poll answered 404",
         {"request-key", service},
         [](FakeHostingService& s) { s.setKeyPollStatuses({404}); },
         1,
         "",
         "master-vorn-cli: Key request not found or expired\n"},
        {"request answered 500",
         {"request-key", service},
         [](FakeHostingService& s) { s.setBehaviour("/api/0/request-key", {.status = 500}); },
         1,
         "",
         "master-vorn-cli: Failed to request key: Request failed: 500\n"},
        {"the service's words cannot drive the terminal",
         {"request-key", service},
         [](FakeHostingService& s) {
             // The service's error text contains ESC and BEL control characters; the expected
             // output shows them spelled out as \x1b and \x07, so they reach the terminal as plain
             // text.
             s.setBehaviour("/api/0/request-key", {.errors = {"bad\x1b]0;owned\x07"}});
         },
         1,
         "",
         "master-vorn-cli: Failed to request key: Request failed: bad\\x1b]0;owned\\x07\n"},
        {"a file the command needs is missing",
         {"launch", missing, "prod"},
         {},
         1,
         "",
         "master-vorn-cli: Cannot open file " + missing + "/package.json: No such file or directory\n"},
        {"no command", {}, {}, 2, "", "master-vorn-cli: no command given\nUsage:..."},
        {"unknown command",
         {"publish"},
         {},
         2,
         "",
         "master-vorn-cli: unknown command \"publish\" (see master-vorn-cli --help)\n"},
        {"request-key without a service",
         {"request-key"},
         {},
         2,
         "",
         "master-vorn-cli: request-key takes one service domain\n"
         "Usage: master-vorn-cli request-key <service>\n"},
        {"--help", {"--help"}, {}, 0, "Usage:\n  master-vorn-cli launch <project folder>...", ""},
        {"--version", {"--version"}, {}, 0, "master-vorn-cli 0.0.3\n", ""},
    };
    // An expected text ending in "..." matches any output that starts with the part before it;
    // e.g. "master-vorn-cli: no command given\nUsage:..." accepts any usage text after its first
    // line.
    const auto matches = [](const QString& actual, const QString& expected) {
        return expected.endsWith(QLatin1String("...")) ? actual.startsWith(expected.chopped(3))
                                                       : actual == expected;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<FakeHostingService>();
        if (c.setUp) {
            c.setUp(*server);
        }
        QStringList arguments = c.arguments;
        arguments.replaceInStrings(service, server->service());
        // Every case runs without a desktop, so no browser opener is involved.
        const CliRun result = run(arguments, environment(false));
        EXPECT_EQ(result.exitCode, c.exitCode);
        // An empty expected output still requires that no usage text appears on standard output.
        if (c.out.isEmpty()) {
            EXPECT_FALSE(result.out.contains(QLatin1String("Usage"))) << result.out.toStdString();
        } else {
            EXPECT_TRUE(matches(result.out, c.out)) << result.out.toStdString();
        }
        EXPECT_TRUE(matches(result.err, c.err)) << result.err.toStdString();
    }
}

// What the terminal shows is where the browser goes: an address whose letters a direction override reorders,
// or whose host is written in look-alike letters, is printed the way the browser is given it.
TEST_F(CliRequestKey, TheApprovalAddressIsPrintedAsTheBrowserGetsIt) {
    struct Case {
        const char* what;
        QString sent;
        QString shown;
    };
    // Each address is expected back in ASCII-only form: the override character percent-encoded as
    // %E2%80%AE, the look-alike host in its xn-- form, and the control characters percent-encoded.
    const Case cases[] = {
        {"a right-to-left override in the path",
         QStringLiteral("https://approve.example/") + QChar(0x202e) + QStringLiteral("moc.knab//:sptth"),
         QStringLiteral("https://approve.example/%E2%80%AEmoc.knab//:sptth")},
        {"a host in Cyrillic look-alike letters",
         QStringLiteral("https://") + QChar(0x0430) + QStringLiteral("pprove.example/ok"),
         QStringLiteral("https://xn--pprove-2nf.example/ok")},
        {"a control character",
         QStringLiteral("https://approve.example/a\x1b"
                        "b\x07"
                        "c"),
         QStringLiteral("https://approve.example/a%1Bb%07c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server = std::make_unique<FakeHostingService>();
        FakeHostingService::KeyRequestAnswer answer;
        answer.approvalUrl = c.sent;
        server->setKeyRequestAnswer(answer);
        // The opener appends, so the file is removed first and only this case's address is
        // compared.
        QFile::remove(path("opened.txt"));
        const CliRun result = requestApprovedKey(QStringLiteral("k"), environment());
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        // The printed line and the address the opener received must both equal the same rewritten
        // form.
        EXPECT_TRUE(result.out.split(QLatin1Char('\n')).contains("  " + c.shown)) << result.out.toStdString();
        EXPECT_TRUE(waitUntil([&]() { return readFileBytes(path("opened.txt")) == c.shown.toUtf8() + "\n"; }))
            << readFileBytes(path("opened.txt")).toStdString();
    }
}

// A locked store refuses the key the user has just approved: the key is not thrown away but kept while the
// user is asked where it goes.
TEST_F(CliRequestKey, AKeyTheLockedStoreRefusesIsKeptUntilTheUserSaysWhereItGoes) {
    struct Case {
        const char* name;
        QByteArray typed;
        int exitCode;
        bool inPreferencesFile;
    };
    // Typing "file" keeps the key in the preferences file and exits with 0; closing the input with
    // nothing typed exits with 1 and stores nothing.
    for (const Case& c : {Case{"kept in the preferences file when the user says so", "file\n", 0, true},
                          Case{"nobody to answer", "", 1, false}}) {
        SCOPED_TRACE(c.name);
        server = std::make_unique<FakeHostingService>();
        // The settings are cleared, so a key left by the previous case cannot be mistaken for this
        // one's.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("MasterVorn"),
                  QStringLiteral("master-vorn"))
            .clear();
        // The case runs only with keyring.locked() true; otherwise it stops here.
        const LockedKeyring keyring;
        ASSERT_TRUE(keyring.locked());
        const QString key = QStringLiteral("approved-while-locked");

        QProcess process;
        start(process, {QStringLiteral("request-key"), server->service()}, environment());
        ASSERT_TRUE(waitUntil([&]() { return server->openKeyPolls() == 1; }, 30000));
        server->approveKeyRequest(server->lastKeyRequestId(), key);
        QByteArray out;
        // Standard output is collected while waiting, until the "Store the key: " prompt appears
        // or the CLI exits.
        ASSERT_TRUE(waitUntil(
            [&]() {
                out += process.readAllStandardOutput();
                return out.contains("Store the key: ") || process.state() == QProcess::NotRunning;
            },
            30000));
        EXPECT_TRUE(out.contains("Unlock your keyring")) << out.toStdString();
        // The answer is written and the write channel closed, so the CLI sees the end of its input
        // after the answer, or at once in the empty case.
        process.write(c.typed);
        process.closeWriteChannel();
        CliRun result = finish(process);
        // The output read during the wait is put back in front, because finish returns only what
        // had not been read yet.
        result.out.prepend(QString::fromUtf8(out));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_TRUE(result.err.contains("could not store the API key")) << result.err.toStdString();
        EXPECT_FALSE(result.out.contains(key) || result.err.contains(key));
        if (c.inPreferencesFile) {
            EXPECT_TRUE(result.out.contains(" stored in the preferences file.")) << result.out.toStdString();
            EXPECT_EQ(rawApiKeys(), QStringLiteral(R"({"%1":"%2"})").arg(server->service(), key));
        } else {
            EXPECT_TRUE(result.err.contains("unlock your keyring and run request-key again"))
                << result.err.toStdString();
            // Nothing was stored, so the api_keys value is absent and reads as an empty string.
            EXPECT_EQ(rawApiKeys(), QString());
        }
    }
}
