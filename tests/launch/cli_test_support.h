#pragma once

// master-vorn-cli run as a separate process against the fake service, trusting its certificate through
// MASTER_VORN_CA_CERTS. VORN_CLI_PATH names the program (see tests/CMakeLists.txt).

#include "launch/launch_test_support.h"
#include "support/stand_in_bun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <unistd.h>

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliTest : public LaunchTest {
protected:
    // The environment of a user's shell: its own home, the key in the environment, the test CA trusted.
    QProcessEnvironment environment(bool trustCertificate = true, bool keyInEnvironment = true) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.remove(QStringLiteral("MASTER_VORN_API_KEY"));
        if (keyInEnvironment) {
            env.insert(QStringLiteral("MASTER_VORN_API_KEY"), apiKey);
        }
        env.remove(QStringLiteral("MASTER_VORN_CA_CERTS"));
        if (trustCertificate) {
            env.insert(QStringLiteral("MASTER_VORN_CA_CERTS"), FakeHostingService::certificateFile());
        }
        return env;
    }

    void start(QProcess& process, const QStringList& arguments, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VORN_CLI_PATH), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // The event loop keeps running meanwhile: the fake service lives in this process.
    CliRun finish(QProcess& process) {
        EXPECT_TRUE(waitUntil([&]() { return process.state() == QProcess::NotRunning; }, 60000));
        return CliRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
    }

    // What the process's open files are in `folder`, as the system names them (a file without a name, or
    // one unlinked, still shows as a link into its folder).
    static QStringList openFilesIn(qint64 pid, const QString& folder) {
        QStringList found;
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& entry :
             descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t length =
                ::readlink(QFile::encodeName(descriptors.filePath(entry)).constData(), target, sizeof target);
            const QString text = QString::fromLocal8Bit(target, length > 0 ? length : 0);
            if (text.startsWith(folder + QLatin1Char('/'))) {
                found.append(text);
            }
        }
        return found;
    }

    // The stand-in for the managed runtime where the publisher's own data folder has it; with `installed`
    // false, none: the publisher then has to download one.
    void installRuntime(bool installed = true) const {
        const QString relative = QStringLiteral("data/MasterVorn/master-vorn/binaries/bun-1.3.2/bun");
        QFile::remove(path(relative));
        if (installed) {
            const QString runtime = home.writeFile(relative, standInBunScript());
            QFile::setPermissions(runtime, QFile::permissions(runtime) | QFileDevice::ExeOwner);
        }
    }

    CliRun run(const QStringList& arguments, const QProcessEnvironment& env, const QByteArray& input = {}) {
        QProcess process;
        start(process, arguments, env);
        if (!input.isEmpty()) {
            process.write(input);
        }
        process.closeWriteChannel();
        return finish(process);
    }
};
