#pragma once

#include "models/launch_step.h"
#include "publish/publish_target.h"
#include "publish/sftp_publisher.h"
#include "support/pending_task.h"
#include "support/ssh_server.h"
#include "support/temp_home.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// What one launch or roll back through an SftpPublisher did: its steps as last reported, its figures, and
// the error it ended with.
struct SftpRun {
    bool succeeded = false;
    QString error; // the display text of what it threw
    QList<LaunchStep> steps;
    LaunchFigures figures;
    std::optional<QString> unknownHostKey;

    [[nodiscard]] const LaunchStep* step(const QString& title) const {
        for (const LaunchStep& each : steps) {
            if (each.title == title) {
                return &each;
            }
        }
        return nullptr;
    }
    [[nodiscard]] QString failure() const {
        for (const LaunchStep& each : steps) {
            if (each.status == LaunchStepStatus::failed) {
                return each.message.value_or(QString());
            }
        }
        return error;
    }
};

// A test's client side: its own home (so ~/.ssh is its own), no SSH agent and no named key unless the test
// sets them, and a server started in SetUp.
class SftpTestBase : public ::testing::Test {
protected:
    SftpTestBase()
        : m_oldAgent(qgetenv("SSH_AUTH_SOCK"))
        , m_oldKey(qgetenv("MASTER_VORN_SSH_KEY")) {
        qunsetenv("SSH_AUTH_SOCK");
        qunsetenv("MASTER_VORN_SSH_KEY");
    }
    ~SftpTestBase() override {
        restore("SSH_AUTH_SOCK", m_oldAgent);
        restore("MASTER_VORN_SSH_KEY", m_oldKey);
    }

    // Starts the server; the test is skipped when this machine cannot run it that way.
    void startServer(SshServer::Sftp sftp) {
        server = std::make_unique<SshServer>(sftp);
        if (!server->start()) {
            if (sftp == SshServer::Sftp::chrooted) {
                GTEST_SKIP() << server->error().toStdString();
            }
            FAIL() << server->error().toStdString();
        }
    }

    [[nodiscard]] QString sshFolder() const { return QDir(home.path()).filePath(QStringLiteral(".ssh")); }
    [[nodiscard]] QString knownHosts() const {
        return QDir(sshFolder()).filePath(QStringLiteral("known_hosts"));
    }
    // The authorized key as ~/.ssh/id_ed25519, and the server's host key in ~/.ssh/known_hosts.
    void trustEachOther() const { server->letIn(home.path()); }
    void giveKey(const QString& key, const QString& name) const {
        QDir().mkpath(sshFolder());
        const QString target = QDir(sshFolder()).filePath(name);
        QFile::remove(target);
        QFile::copy(key, target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }

    [[nodiscard]] BundleBuilder::Bundle bundle() const {
        return BundleBuilder::createBundleBlocking(site, QString());
    }

    // A launch of `site` to `url`: prepare(), the scan, publish(). `cancelWhen` is asked each time a step is
    // reported; once it says yes, the launch is cancelled.
    SftpRun launch(const QString& url, SftpPublisher::Options options = {},
                   std::function<bool(const LaunchStep&)> cancelWhen = {}) {
        return run(url, std::move(options), std::move(cancelWhen), std::nullopt);
    }
    SftpRun rollBack(const QString& url, const QByteArray& bundleHash) {
        return run(url, {}, {}, bundleHash);
    }

    TempHome home;
    QString site = home.makeDir(QStringLiteral("site"));
    std::unique_ptr<SshServer> server;
    // The user's answer when a launch asks whether to trust a host key; unset: the launch cannot ask.
    std::function<bool(const QString& host, const QString& fingerprint)> trustAnswer;

private:
    static QCoro::Task<bool> answered(bool answer) { co_return answer; }
    static void restore(const char* name, const QByteArray& value) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }

    SftpRun run(const QString& url, SftpPublisher::Options options,
                std::function<bool(const LaunchStep&)> cancelWhen, std::optional<QByteArray> rollbackHash) {
        auto result = std::make_shared<SftpRun>();
        auto cancelled = std::make_shared<bool>(false);
        auto steps = std::make_shared<LaunchSteps>([result, cancelled, cancelWhen](LaunchStep step) {
            if (cancelWhen && !*cancelled && cancelWhen(step)) {
                *cancelled = true;
            }
            for (LaunchStep& existing : result->steps) {
                if (existing.title == step.title) {
                    existing = std::move(step);
                    return;
                }
            }
            result->steps.append(std::move(step));
        });
        PublishContext context;
        context.steps = steps;
        context.isCancelled = [cancelled]() { return *cancelled; };
        context.cancel = [cancelled]() { *cancelled = true; };
        if (trustAnswer) {
            context.trustHostKey = [answer = trustAnswer](QString host, QString fingerprint) {
                return answered(answer(host, fingerprint));
            };
        }
        SftpPublisher publisher(PublishTarget::parse(url), context, std::move(options));
        try {
            result->succeeded = runTask(publisher.prepare());
            if (result->succeeded && rollbackHash) {
                result->succeeded = runTask(publisher.rollback(*rollbackHash));
            } else if (result->succeeded) {
                result->succeeded = runTask(publisher.publish(bundle()));
            }
        } catch (const VornError& error) {
            // As the launch job does: the error shows on the step that was open.
            result->succeeded = false;
            result->error = error.displayText();
            if (steps->hasOpenStep()) {
                steps->fail(result->error);
            }
        }
        result->figures = steps->figures;
        result->unknownHostKey = publisher.unknownHostKey();
        // The connection's goodbye runs on a worker: let it end before the server or the home goes. (A
        // connection attempt left behind by a cancel ends when its peer goes.)
        QThreadPool::globalInstance()->waitForDone(3000);
        return *result;
    }

    QByteArray m_oldAgent;
    QByteArray m_oldKey;
};
