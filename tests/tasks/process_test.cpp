#include "models/project.h"
#include "platform/desktop_openers.h"
#include "platform/managed_process.h"
#include "platform/process_utils.h"
#include "platform/url_opener.h"
#include "services/launch_service.h"
#include "support/await_failure.h"
#include "support/process_probe.h"
#include "support/temp_home.h"
#include "utils/errors.h"
#include "utils/task_utils.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTest>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Restores an environment variable when the test ends.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name)) {}
    ~EnvironmentGuard() {
        if (m_had) {
            qputenv(m_name, m_value);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};

QProcessEnvironment shellEnvironment() {
    return QProcessEnvironment::systemEnvironment();
}

} // namespace

TEST(ProcessUtils, PutsTheBinaryFoldersFirstOnPath) {
    EnvironmentGuard guard("PATH");
    const QString sep = QDir::listSeparator();
    qputenv("PATH", "/usr/bin:/bin");
    EXPECT_EQ(ProcessUtils::buildEnvironmentWithBinaries({QStringLiteral("/opt/b/bun")})
                  .value(QStringLiteral("PATH")),
              QStringLiteral("/opt/b") + sep + QStringLiteral("/usr/bin:/bin"));
    EXPECT_EQ(ProcessUtils::buildEnvironmentWithBinaries(
                  {QStringLiteral("/opt/b/bun"), QStringLiteral("/x/y/tool")})
                  .value(QStringLiteral("PATH")),
              QStringLiteral("/opt/b") + sep + QStringLiteral("/x/y") + sep +
                  QStringLiteral("/usr/bin:/bin"));
    qunsetenv("PATH");
    EXPECT_EQ(ProcessUtils::buildEnvironmentWithBinaries({QStringLiteral("/opt/b/bun")})
                  .value(QStringLiteral("PATH")),
              QStringLiteral("/opt/b") + sep);
}

TEST(ProcessUtils, KeepsTheRestOfTheEnvironment) {
    EnvironmentGuard guard("VORN_TEST_MARKER");
    qputenv("VORN_TEST_MARKER", "kept");
    const QProcessEnvironment environment =
        ProcessUtils::buildEnvironmentWithBinaries({QStringLiteral("/b/bun")});
    EXPECT_EQ(environment.value(QStringLiteral("VORN_TEST_MARKER")), "kept");
}

TEST(TaskUtils, KeysByNormalisedPathAndName) {
    struct Case {
        QString path;
        QString task;
        QString key;
    };
    const QList<Case> cases{
        {"/sites/blog", "build", "/sites/blog:build"},
        {"/sites/./blog/../blog", "dev", "/sites/blog:dev"},
        {"/sites/other", "build", "/sites/other:build"},
        {"/sites/blog", "build:css", "/sites/blog:build%3Acss"},
        {"/sites/a:b%c", "x", "/sites/a%3Ab%25c:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(TaskUtils::getTaskKey(Project(QStringLiteral("p"), c.path), Task{c.task, {}}), c.key);
    }
    // The install task and a script named "install" share a key.
    const Project project(QStringLiteral("p"), QStringLiteral("/sites/blog"));
    EXPECT_EQ(TaskUtils::getTaskKey(project, Task{QStringLiteral("install"), {}, TaskType::install}),
              TaskUtils::getTaskKey(project, Task{QStringLiteral("install"), {}, TaskType::script}));
}

TEST(RunKey, NoTwoProjectsAndNamesShareAKey) {
    // Pairs that the path, ":" and the name as they stand would file under one key.
    const struct {
        const char* path;
        const char* name;
        const char* otherPath;
        const char* otherName;
    } cases[] = {
        {"/x/a", "b:c", "/x/a:b", "c"},
        {"/x/a%3Ab", "c", "/x/a:b", "c"},
        {"/x/a", "b%3Ac", "/x/a", "b:c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromUtf8(c.path);
        const QString otherPath = QString::fromUtf8(c.otherPath);
        const QString name = QString::fromUtf8(c.name);
        const QString otherName = QString::fromUtf8(c.otherName);
        EXPECT_NE(LaunchService::launchKey(path, name), LaunchService::launchKey(otherPath, otherName));
        EXPECT_NE(TaskUtils::getTaskKey(Project(QStringLiteral("p"), path), Task{name, {}}),
                  TaskUtils::getTaskKey(Project(QStringLiteral("p"), otherPath), Task{otherName, {}}));
    }
}

TEST(ManagedProcess, StreamsBothChannelsInArrivalOrderAndReportsTheExitCode) {
    QStringList chunks;
    const int code = QCoro::waitFor(ManagedProcess::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf a; sleep 0.2; printf b >&2; sleep 0.2; printf 'c\\n'; exit 3")},
        QDir::tempPath(), shellEnvironment(), [&](const QString& chunk) { chunks.append(chunk); }));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(chunks, (QStringList{"a", "b", "c\n"}));
}

TEST(ManagedProcess, KeepsTheOrderInWhichStdoutAndStderrWereWritten) {
    // Written without pauses: from two pipes the reader would see them in whichever order the pipes were
    // read, often all of stdout first, and an unfinished line of one stream spliced into the other.
    QString expected;
    for (int i = 0; i < 200; ++i) {
        expected += QStringLiteral("out %1 ").arg(i) + QStringLiteral("err %1\n").arg(i) +
                    QStringLiteral("out %1 again\n").arg(i);
    }
    QString output;
    const int code = QCoro::waitFor(ManagedProcess::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("i=0; while [ $i -lt 200 ]; do printf 'out %s ' $i; printf 'err %s\\n' $i >&2; "
                        "printf 'out %s again\\n' $i; i=$((i+1)); done")},
        QDir::tempPath(), shellEnvironment(), [&](const QString& chunk) { output += chunk; }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, expected);
}

TEST(ManagedProcess, DeliversOutputLargerThanThePipeAndReportsTheExitWhileADescendantHoldsIt) {
    // Nearly 3 MB, written faster than the output is read, which takes several reads across pauses and the
    // last of it drained at the exit; then a descendant in the background keeps the pipe open for half a
    // minute, which must not hold back the exit.
    ManagedProcess process;
    QString output;
    QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
    QCoro::waitFor(process.start(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("seq 1 400000; sleep 30 & exit 4")},
                                 QDir::tempPath(), shellEnvironment()));
    const qint64 group = process.processId();
    EXPECT_TRUE(QCoro::waitFor(process.waitForExit(std::chrono::milliseconds(10000))));
    EXPECT_EQ(process.exitCode(), 4);
    QString expected;
    for (int i = 1; i <= 400000; ++i) {
        expected += QString::number(i) + QLatin1Char('\n');
    }
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
    ::kill(static_cast<pid_t>(-group), SIGKILL);
}

TEST(ManagedProcess, PassesArgumentsWithoutAShell) {
    TempHome home;
    QStringList chunks;
    // A shell would run the command hidden in the argument; started directly, it is only text.
    const QString tricky = QStringLiteral("x; touch pwned");
    const int code = QCoro::waitFor(ManagedProcess::run(QStringLiteral("/bin/echo"), {tricky}, home.path(),
                                                        shellEnvironment(),
                                                        [&](const QString& chunk) { chunks.append(chunk); }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(chunks.join(QString()), tricky + QLatin1Char('\n'));
    EXPECT_FALSE(QFile::exists(QDir(home.path()).filePath(QStringLiteral("pwned"))));
}

TEST(ManagedProcess, AnExitIsToldOnlyOnceTheStartHasReturned) {
    // A program that ends at once, owned as the task service owns its processes (deleted on exit): the owner
    // must have the process from its start before it hears of the exit.
    // The program is given time to end before the event loop runs again, so that its start and its end are
    // both waiting to be handled.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QPointer<ManagedProcess> process = new ManagedProcess();
        QStringList events;
        QObject::connect(process, &ManagedProcess::exited, process, [&events, process](int code) {
            events << QStringLiteral("exited %1").arg(code);
            process->deleteLater();
        });
        auto starting =
            process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")},
                           QDir::tempPath(), shellEnvironment());
        ::usleep(300'000);
        QCoro::waitFor(std::move(starting));
        events << (process ? QStringLiteral("started") : QStringLiteral("started, but deleted"));
        ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
        EXPECT_EQ(events, QStringList({QStringLiteral("started"), QStringLiteral("exited 3")}));
        ASSERT_TRUE(waitUntil([&] { return process.isNull(); }));
    }
}

TEST(ManagedProcess, FailsToStartAMissingProgram) {
    const QString text = awaitFailure(ManagedProcess::run(QStringLiteral("/nonexistent/program"), {},
                                                          QDir::tempPath(), shellEnvironment(), nullptr));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exception: "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No such file or directory"))) << text.toStdString();
}

TEST(ManagedProcess, StopEndsTheWholeTree) {
    ManagedProcess process;
    QString output;
    QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
    // A child that ignores the terminate signal and a grandchild in the background.
    QCoro::waitFor(process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & echo child $!; sleep 60")},
        QDir::tempPath(), shellEnvironment()));
    ASSERT_TRUE(waitUntil([&] { return output.contains(QLatin1Char('\n')); }));
    const qint64 group = process.processId();
    ASSERT_FALSE(ProcessProbe::livingInGroup(group).isEmpty());

    QCoro::waitFor(process.stopTree());
    EXPECT_TRUE(process.hasExited());
    EXPECT_LT(process.exitCode(), 0); // ended by a signal
    EXPECT_TRUE(waitUntil([&] { return ProcessProbe::livingInGroup(group).isEmpty(); }, 3000))
        << ProcessProbe::livingInGroup(group).size();
}

TEST(ManagedProcess, TreeWaitLastsUntilTheWholeGroupIsGone) {
    // The direct child ends at once and leaves a member of its group behind: waiting for the exit alone
    // would come back while that member still runs.
    ManagedProcess process;
    QString output;
    QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
    QCoro::waitFor(process.start(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), QStringLiteral("sleep 0.6 & echo member $!")},
                                 QDir::tempPath(), shellEnvironment()));
    const qint64 group = process.processId();
    EXPECT_TRUE(QCoro::waitFor(process.waitForTreeExit(std::chrono::milliseconds(5000))));
    EXPECT_TRUE(process.hasExited());
    EXPECT_TRUE(output.startsWith(QStringLiteral("member "))) << output.toStdString();
    // Looked at right away, without running the event loop: nothing of the group is alive.
    EXPECT_TRUE(ProcessProbe::livingInGroup(group).isEmpty());

    // A tree that outlives the limit: the wait gives up and says so.
    ManagedProcess lingering;
    QCoro::waitFor(lingering.start(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30")},
                                   QDir::tempPath(), shellEnvironment()));
    const qint64 other = lingering.processId();
    EXPECT_FALSE(QCoro::waitFor(lingering.waitForTreeExit(std::chrono::milliseconds(300))));
    ASSERT_FALSE(ProcessProbe::livingInGroup(other).isEmpty());
}

TEST(ManagedProcess, StopReturnsOnlyOnceTheGroupIsEmpty) {
    // Several members in the group, each busy: all of them must be gone when the stop returns, so that a
    // restart never meets the old run.
    ManagedProcess process;
    QString output;
    QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
    QCoro::waitFor(process.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("for i in 1 2 3 4 5 6; do (while :; do :; done) & done; echo ready; wait")},
        QDir::tempPath(), shellEnvironment()));
    ASSERT_TRUE(waitUntil([&] { return output.contains(QStringLiteral("ready")); }));
    const qint64 group = process.processId();
    ASSERT_GE(ProcessProbe::livingInGroup(group).size(), 7);
    QCoro::waitFor(process.stopTree());
    EXPECT_TRUE(ProcessProbe::livingInGroup(group).isEmpty()) << ProcessProbe::livingInGroup(group).size();
}

namespace {

// The ways a script leaves a process behind outside its process group, or no longer its child. Each
// `setUp` is shell text that starts such a process and returns while it runs.
struct Escape {
    const char* name;
    const char* setUp;
};
const Escape escapes[] = {
    {"a new session", "setsid sleep 60 &"},
    {"a background job of a shell with job control", "bash -c 'set -m; sleep 60 & :'"},
    {"a detached child of a program that goes on",
     "perl -MPOSIX -e 'if (!fork) { POSIX::setsid(); exec qw(sleep 60) } sleep 60' &"},
    {"a double fork", "(sleep 60 &)"},
};

// An environment entry that every process of one case inherits, whatever session or group it moves to.
struct Marker {
    QByteArray name = "VORN_ESCAPE_MARKER";
    QByteArray value = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    [[nodiscard]] QByteArray entry() const { return name + '=' + value; }
    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        return environment;
    }
    [[nodiscard]] QList<qint64> living() const { return ProcessProbe::carrying(entry()); }
    ~Marker() { ProcessProbe::killCarrying(entry()); }
};

QString scriptFor(const Escape& escape, const char* afterwards) {
    return QString::fromLatin1(escape.setUp) + QStringLiteral("\necho ready\n") +
           QString::fromLatin1(afterwards);
}

} // namespace

TEST(ManagedProcess, StopEndsWhatLeftTheGroup) {
    for (const Escape& escape : escapes) {
        SCOPED_TRACE(escape.name);
        const Marker marker;
        ManagedProcess process;
        QString output;
        QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
        QCoro::waitFor(process.start(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), scriptFor(escape, "exec sleep 60")},
                                     QDir::tempPath(), marker.environment()));
        ASSERT_TRUE(waitUntil([&] { return output.contains(QStringLiteral("ready")); }));
        ASSERT_GE(marker.living().size(), 2); // the script and what it left

        QCoro::waitFor(process.stopTree());
        EXPECT_TRUE(process.hasExited());
        EXPECT_EQ(process.exitCode(), -SIGKILL);
        EXPECT_EQ(marker.living(), QList<qint64>());
    }
}

TEST(ManagedProcess, WhatAScriptLeftEndsWithIt) {
    // A build is over when its script is: once its exit is reported nothing it started still runs.
    for (const Escape& escape : escapes) {
        SCOPED_TRACE(escape.name);
        const Marker marker;
        ManagedProcess process;
        QString output;
        QObject::connect(&process, &ManagedProcess::output, [&](const QString& chunk) { output += chunk; });
        QCoro::waitFor(process.start(QStringLiteral("/bin/sh"),
                                     {QStringLiteral("-c"), scriptFor(escape, "exit 0")}, QDir::tempPath(),
                                     marker.environment()));
        ASSERT_TRUE(QCoro::waitFor(process.waitForExit(std::chrono::milliseconds(10000))));
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_TRUE(output.contains(QStringLiteral("ready")));
        EXPECT_EQ(marker.living(), QList<qint64>());
    }
}

TEST(ManagedProcess, WhatATaskLeftEndsWhenItsProgramIsKilled) {
    for (const Escape& escape : escapes) {
        SCOPED_TRACE(escape.name);
        const Marker marker;
        QProcess holder;
        holder.setProcessEnvironment(marker.environment());
        holder.start(QStringLiteral(VORN_TASK_HOLDER_PATH),
                     {QStringLiteral("/bin/sh"), QStringLiteral("-c"), scriptFor(escape, "exec sleep 60")});
        ASSERT_TRUE(holder.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(waitUntil([&] {
            output += holder.readAllStandardOutput();
            return output.contains("ready");
        }));
        ASSERT_GE(marker.living().size(), 3); // the holder, the script and what it left

        ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
        ASSERT_TRUE(holder.waitForFinished());
        EXPECT_TRUE(waitUntil([&] { return marker.living().isEmpty(); }, 5000)) << marker.living().size();
    }
}

TEST(ManagedProcess, AProgramATaskHandsOverToIsLeftAlone) {
    // A browser that was running before the task, in the same folder and with the same environment: the task
    // only passes it an address, as the desktop's opener does. Neither the stop nor the script's end touches
    // it.
    struct Case {
        const char* name;
        const char* afterwards;
        bool stop;
    };
    const Case cases[] = {{"stopped", "exec sleep 60", true}, {"the script ends", "exit 0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const Marker marker;
        const QString inbox = QDir(home.path()).filePath(QStringLiteral("inbox"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(inbox).constData(), 0600), 0);
        QProcess browser;
        browser.setProcessEnvironment(marker.environment());
        browser.setWorkingDirectory(home.path());
        browser.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("read address < inbox; echo \"$address\"; exec sleep 60")});
        ASSERT_TRUE(browser.waitForStarted());

        ManagedProcess process;
        QCoro::waitFor(
            process.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("echo https://example.com/ > inbox\n") +
                                                     QString::fromLatin1(c.afterwards)},
                          home.path(), marker.environment()));
        ASSERT_TRUE(waitUntil([&] { return browser.canReadLine(); }));
        if (c.stop) {
            QCoro::waitFor(process.stopTree());
        }
        ASSERT_TRUE(QCoro::waitFor(process.waitForTreeExit(std::chrono::milliseconds(5000))));
        EXPECT_EQ(browser.readLine(), "https://example.com/\n");
        EXPECT_TRUE(ProcessProbe::isAlive(browser.processId()));
        EXPECT_EQ(marker.living(), QList<qint64>{browser.processId()});
        browser.kill();
        browser.waitForFinished();
    }
}

TEST(ProcessUtils, OpensAFolderWithoutWaitingForTheExplorer) {
    TempHome home;
    EnvironmentGuard path("PATH");
    EnvironmentGuard marker("VORN_EXPLORER_MARKER");
    // A stand-in explorer that records its pid and argument, then stays open like a window would.
    const QString bin = home.makeDir(QStringLiteral("bin"));
    const QString script =
        home.writeFile(QStringLiteral("bin/xdg-open"),
                       "#!/bin/sh\necho \"$$ $1\" > \"$VORN_EXPLORER_MARKER\"\nexec sleep 30\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const QString markerFile = QDir(home.path()).filePath(QStringLiteral("opened"));
    qputenv("VORN_EXPLORER_MARKER", markerFile.toUtf8());
    qputenv("PATH", (bin + QStringLiteral(":/usr/bin:/bin")).toUtf8());

    const QString folder = home.makeDir(QStringLiteral("a folder; with $(odd) name"));
    ProcessUtils::openInFileExplorer(folder);
    ASSERT_TRUE(waitUntil([&] { return readFileBytes(markerFile).contains(' '); }));
    const QByteArray recorded = readFileBytes(markerFile).trimmed();
    const qint64 pid = recorded.left(recorded.indexOf(' ')).toLongLong();
    EXPECT_EQ(QString::fromUtf8(recorded.mid(recorded.indexOf(' ') + 1)), folder);
    // The call came back while the explorer is still open.
    EXPECT_TRUE(ProcessProbe::isAlive(pid));
    ::kill(static_cast<pid_t>(pid), SIGKILL);

    qputenv("PATH", bin.toUtf8() + "/missing");
    try {
        ProcessUtils::openInFileExplorer(folder);
        ADD_FAILURE() << "no error without an explorer";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.displayText().startsWith(QStringLiteral("Exception: "))) << error.what();
    }
}

TEST(DesktopOpeners, AMissingOpenerIsNamedWithWhatToInstall) {
    EnvironmentGuard guard("PATH");
    TempHome home;
    // A folder whose only program is an opener that opens nothing.
    const QString tools = home.makeDir(QStringLiteral("tools"));
    const QString opener = home.writeFile(QStringLiteral("tools/xdg-open"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
    const QUrl address(QStringLiteral("https://example.com/teams"));
    const auto folderFailure = [&home]() -> QString {
        try {
            ProcessUtils::openInFileExplorer(home.path());
        } catch (...) {
            return currentErrorDisplayText();
        }
        return {};
    };
    struct Case {
        const char* name;
        QByteArray path;
        QString folderError;
        QString whyNotOpened;
    };
    const Case cases[] = {
        {"an empty PATH", "",
         QStringLiteral("Exception: No file manager found: install xdg-utils (xdg-open) to open folders."),
         QStringLiteral("No web browser opener found: install xdg-utils (xdg-open) to open web addresses.")},
        {"the opener on PATH", tools.toLocal8Bit(), QString(),
         QStringLiteral("The web browser could not be started to open https://example.com/teams")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("PATH", c.path);
        EXPECT_EQ(folderFailure(), c.folderError);
        EXPECT_EQ(UrlOpener::whyNotOpened(address), c.whyNotOpened);
        EXPECT_EQ(DesktopOpeners::missingFolderOpener().has_value(), !c.folderError.isEmpty());
    }
    EXPECT_EQ(UrlOpener::whyNotOpened(QUrl(QStringLiteral("file:///etc/passwd"))),
              QStringLiteral("Only web addresses (http and https) are opened: file:///etc/passwd"));
}
