#include "publish/sftp_publisher.h"

#include "net/ssh_session.h"
#include "publish/release_set.h"
#include "publish/sftp_release_files.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/errors.h"

#include <QFuture>
#include <QtConcurrent>
#include <atomic>

struct SftpPublisher::Shared {
    std::atomic<bool> aborted{false};
    std::atomic<qint64> planned{0};
    std::atomic<qint64> written{0};
};

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

ReleaseSet releasesOn(const std::shared_ptr<SshSession>& session, const PublishTarget& target,
                      const std::atomic<bool>* aborted) {
    return ReleaseSet(std::make_shared<SftpReleaseFiles>(session, aborted), target.path, target.keep);
}

} // namespace

SftpPublisher::SftpPublisher(PublishTarget target, PublishContext context, Options options)
    : m_target(std::move(target))
    , m_context(std::move(context))
    , m_options(std::move(options))
    , m_shared(std::make_shared<Shared>()) {}

SftpPublisher::~SftpPublisher() {
    closeSession();
}

bool SftpPublisher::cancelled() const {
    return m_context.isCancelled && m_context.isCancelled();
}

template <typename R> QCoro::Task<R> SftpPublisher::watched(std::function<R()> work, Watch watch) {
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    // The worker reads the cancel from a flag (the launch's own state belongs to this thread), and its bytes
    // become the step's progress here.
    const std::shared_ptr<Shared> shared = m_shared;
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    while (!future.isFinished()) {
        if (cancelled()) {
            shared->aborted = true;
            if (watch == Watch::abandonOnCancel) {
                // Left to finish on its worker, which then drops what it made.
                throw Exception(QStringLiteral("Launch cancelled"));
            }
        }
        if (watch == Watch::showProgress) {
            const qint64 written = shared->written;
            steps->progress(written, std::max(written, shared->planned.load()));
        }
        co_await AsyncUtils::sleepFor(std::chrono::milliseconds(20));
    }
    Outcome outcome = future.result();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

void SftpPublisher::closeSession() {
    if (m_session) {
        // Ends the login from a worker: a polite goodbye to a server that stopped answering waits the limit.
        AsyncUtils::startUnawaited(
            AsyncUtils::runInWorker([session = std::move(m_session)]() { session->close(); }),
            QStringLiteral("Closing the SSH connection"));
    }
}

QCoro::Task<bool> SftpPublisher::prepare() {
    LaunchSteps& steps = *m_context.steps;
    steps.start(QStringLiteral("Connecting to ") + m_target.host);
    if (m_target.kind != PublishTarget::Kind::server || !m_target.error.isEmpty()) {
        throw Exception(m_target.error.isEmpty() ? QStringLiteral("Not a server address") : m_target.error);
    }
    SshSession::Options options;
    options.host = m_target.host;
    options.port = m_target.port;
    options.user = m_target.user;
    options.acceptedHostKey = m_options.acceptedHostKey;
    options.timeout = m_options.timeout;
    steps.log(QStringLiteral("Connecting to %1 port %2").arg(m_target.host).arg(m_target.port));
    m_unknownHostKey.reset();
    std::shared_ptr<SshSession> session;
    try {
        auto connecting = watched<std::shared_ptr<SshSession>>(
            [options]() { return std::make_shared<SshSession>(options); }, Watch::abandonOnCancel);
        session = co_await std::move(connecting);
    } catch (const HostKeyException& error) {
        if (!error.changed()) {
            m_unknownHostKey = error.fingerprint();
        }
        throw;
    } catch (...) {
        if (!cancelled()) {
            throw;
        }
    }
    if (!session) {
        steps.fail(cancelledMessage());
        co_return false;
    }
    m_session = session;
    steps.log(QStringLiteral("✅ Host key %1").arg(session->hostKey()));
    if (session->recordedHostKey()) {
        steps.log(QStringLiteral("✅ Host key accepted and recorded in ") + session->knownHostsFile());
    }
    steps.log(QStringLiteral("✅ Logged in as %1 with %2")
                  .arg(session->options().user,
                       session->keyFile() ? *session->keyFile() : QStringLiteral("the SSH agent")));
    if (cancelled()) {
        steps.fail(cancelledMessage());
        closeSession();
        co_return false;
    }
    steps.complete();
    co_return true;
}

QCoro::Task<bool> SftpPublisher::publish(BundleBuilder::Bundle bundle) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    if (!m_session) {
        throw StateError(QStringLiteral("Not connected: prepare() first"));
    }
    steps->start(QStringLiteral("Uploading files"));
    steps->log(QStringLiteral("Writing a new release under %1").arg(m_target.path));
    const std::shared_ptr<SshSession> session = m_session;
    const std::shared_ptr<Shared> shared = m_shared;
    const PublishTarget target = m_target;
    shared->written = 0;
    shared->planned = 0;
    ReleaseSet::Outcome outcome;
    try {
        auto staging = watched<ReleaseSet::Outcome>(
            [session, shared, target, bundle = std::move(bundle)]() {
                ReleaseSet releases = releasesOn(session, target, &shared->aborted);
                ReleaseSet::Progress progress;
                progress.cancelled = [shared]() { return shared->aborted.load(); };
                progress.planned = [shared](qint64 bytes) { shared->planned = bytes; };
                progress.written = [shared](qint64 bytes) { shared->written += bytes; };
                return releases.stage(bundle, progress);
            },
            Watch::showProgress);
        outcome = co_await std::move(staging);
    } catch (...) {
        if (!shared->aborted && !cancelled()) {
            closeSession();
            throw;
        }
    }
    if (shared->aborted || cancelled()) {
        if (!outcome.id.isEmpty() && !outcome.reused) {
            auto discarding = watched<bool>(
                [session, shared, target, id = outcome.id]() {
                    releasesOn(session, target, nullptr).discard(id);
                    return true;
                },
                Watch::quiet);
            co_await std::move(discarding);
        }
        steps->fail(cancelledMessage());
        closeSession();
        co_return false;
    }
    steps->figures.partsUploaded += outcome.filesCopied;
    steps->figures.bytesSent += outcome.bytesCopied;
    if (outcome.reused) {
        steps->complete(QStringLiteral("Release already on the server"));
    } else {
        steps->log(QStringLiteral("%1 files sent (%2), %3 carried over on the server")
                       .arg(outcome.filesCopied)
                       .arg(DataSize::byteText(outcome.bytesCopied))
                       .arg(outcome.filesLinked));
        steps->complete(QStringLiteral("%1 files sent").arg(outcome.filesCopied));
    }

    steps->start(QStringLiteral("Switching to the new release"));
    auto switching = watched<bool>(
        [session, target, id = outcome.id]() {
            releasesOn(session, target, nullptr).makeLive(id);
            return true;
        },
        Watch::quiet);
    try {
        co_await std::move(switching);
    } catch (...) {
        closeSession();
        throw;
    }
    steps->log(QStringLiteral("✅ %1/current is releases/%2").arg(target.path, outcome.id));
    steps->complete();
    closeSession();
    co_return true;
}

QCoro::Task<bool> SftpPublisher::rollback(QByteArray bundleHash) {
    const std::shared_ptr<LaunchSteps> steps = m_context.steps;
    if (!m_session) {
        throw StateError(QStringLiteral("Not connected: prepare() first"));
    }
    steps->start(QStringLiteral("Switching to the earlier release"));
    const std::shared_ptr<SshSession> session = m_session;
    const PublishTarget target = m_target;
    auto switching = watched<std::optional<QString>>(
        [session, target, hash = BundleBuilder::hashText(bundleHash)]() -> std::optional<QString> {
            ReleaseSet releases = releasesOn(session, target, nullptr);
            const std::optional<QString> id = releases.releaseOf(hash);
            if (id) {
                releases.rollback(hash);
            }
            return id;
        },
        Watch::quiet);
    std::optional<QString> id;
    try {
        id = co_await std::move(switching);
    } catch (...) {
        closeSession();
        throw;
    }
    closeSession();
    if (!id) {
        steps->fail(QStringLiteral("The server no longer holds this launch; rebuild and launch instead"));
        co_return false;
    }
    steps->log(QStringLiteral("✅ %1/current is releases/%2").arg(target.path, *id));
    steps->complete();
    co_return true;
}
