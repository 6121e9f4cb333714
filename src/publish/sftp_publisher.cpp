/*
 * Runs SftpPublisher's three steps around one SshSession held in m_session: prepare connects on a
 * worker, asking the user at most once about an unknown host key; publish stages a release through
 * ReleaseSet with progress and then makes it live; rollback finds the release of a bundle hash and
 * switches to it. Every blocking SSH call goes through runInWorker, QtConcurrent or
 * runReportingProgress, so the coroutines only await. publish and rollback throw StateError unless
 * prepare left a session, and each ends by closing it, so another prepare is needed before the
 * next call. Cancellation is read from the context between awaits.
 */
#include "publish/sftp_publisher.h"

#include "net/ssh_session.h"
#include "publish/release_set.h"
#include "publish/sftp_release_files.h"
#include "publish/worker_progress.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/errors.h"

#include <QFuture>
#include <QtConcurrent>
#include <atomic>

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

// A fresh ReleaseSet over the shared session for each worker call; `aborted` lets staging stop
// between files, and the calls that take no cancel pass null.
ReleaseSet releasesOn(const std::shared_ptr<SshSession>& session, const PublishTarget& target,
                      const std::atomic<bool>* aborted) {
    return ReleaseSet(std::make_shared<SftpReleaseFiles>(session, aborted), target.path, target.keep);
}

} // namespace

SftpPublisher::SftpPublisher(PublishTarget target, PublishContext context, Options options)
    : m_target(std::move(target))
    , m_context(std::move(context))
    , m_options(std::move(options)) {}

SftpPublisher::~SftpPublisher() {
    closeSession();
}

bool SftpPublisher::cancelled() const {
    // An empty isCancelled counts as not cancelled.
    return m_context.isCancelled && m_context.isCancelled();
}

// The connection may take the whole time limit (a host that drops what it is sent): a cancel does not wait
// for it. The worker is left to end on its own and drops the session it made.
QCoro::Task<std::shared_ptr<SshSession>> SftpPublisher::connect(SshSession::Options options) {
    // Carries the worker's exception back as a value, so it is rethrown in the coroutine rather
    // than on the worker.
    struct Outcome {
        std::shared_ptr<SshSession> session;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([options = std::move(options)]() {
        Outcome outcome;
        try {
            outcome.session = std::make_shared<SshSession>(options);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    // Polling the future, rather than awaiting it, lets a cancel be seen within about 20 ms.
    while (!future.isFinished()) {
        if (cancelled()) {
            co_return std::shared_ptr<SshSession>();
        }
        co_await AsyncUtils::sleepFor(std::chrono::milliseconds(20));
    }
    Outcome outcome = future.result();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return outcome.session;
}

// Moving the session into the worker leaves m_session null, so a later publish or rollback throws
// StateError; the destructor closes the same way.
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
    // A target that is not a server, or that carries an error of its own, fails before any
    // connection, its own error text taking the place of the generic one.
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
    // Cleared so that a fingerprint from an earlier prepare does not outlive this one.
    m_unknownHostKey.reset();
    std::shared_ptr<SshSession> session;
    // At most two tries: the second with a host key the user trusted when the first showed it.
    for (int attempt = 0; attempt < 2 && !session; ++attempt) {
        std::optional<QString> unknown;
        QString refusal;
        try {
            auto connecting = connect(options);
            session = co_await std::move(connecting);
        } catch (const HostKeyException& error) {
            // Rethrown when the key changed, on the second try, or when no one can be asked; only
            // an unknown key is kept for unknownHostKey().
            if (error.changed() || attempt > 0 || !m_context.trustHostKey) {
                if (!error.changed()) {
                    m_unknownHostKey = error.fingerprint();
                }
                throw;
            }
            unknown = error.fingerprint();
            refusal = error.displayText();
        }
        // A session, or the null one connect returns on a cancel, ends the loop.
        if (!unknown) {
            break;
        }
        // Asked outside the handler: a coroutine cannot wait inside one.
        steps.pause(QStringLiteral("Waiting for the host key to be trusted"));
        // The host is shown alone for port 22 and as "host:2222" for any other port.
        const QString host = m_target.port == 22
                                 ? m_target.host
                                 : QStringLiteral("%1:%2").arg(m_target.host).arg(m_target.port);
        auto asking = m_context.trustHostKey(host, *unknown);
        const bool trusted = co_await std::move(asking);
        if (cancelled()) {
            steps.fail(cancelledMessage());
            co_return false;
        }
        steps.resume();
        if (!trusted) {
            m_unknownHostKey = unknown;
            steps.fail(refusal);
            co_return false;
        }
        steps.log(QStringLiteral("Host key %1 trusted").arg(*unknown));
        // The second try presents the trusted fingerprint, so the session can accept that key and
        // record it.
        options.acceptedHostKey = unknown;
    }
    // Reached only when connect returned no session because of a cancel.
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
    // A cancel seen after the login closes the new session at once instead of keeping it open.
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
    const PublishTarget target = m_target;
    // Stays default, with an empty id, when staging threw after a cancel.
    ReleaseSet::Outcome outcome;
    try {
        auto staging = runReportingProgress(
            [session, target, bundle = std::move(bundle)](WorkerProgress& worker) {
                ReleaseSet releases = releasesOn(session, target, &worker.cancelled);
                ReleaseSet::Progress progress;
                // These run on the worker and write to WorkerProgress, which runReportingProgress
                // reports; `written` adds each file's bytes to the running total.
                progress.cancelled = [&worker]() { return worker.cancelled.load(); };
                progress.planned = [&worker](qint64 bytes) { worker.total = bytes; };
                progress.written = [&worker](qint64 bytes) { worker.done += bytes; };
                return releases.stage(bundle, progress);
            },
            m_context, 0);
        outcome = co_await std::move(staging);
    } catch (...) {
        // An exception while cancelled is taken as the cancel's effect and handled below instead
        // of being thrown.
        if (!cancelled()) {
            closeSession();
            throw;
        }
    }
    if (cancelled()) {
        // A release written whole before the cancel was seen is not left behind either.
        if (!outcome.id.isEmpty() && !outcome.reused) {
            // The discard runs over the still-open session, before closeSession below gives it up.
            auto discarding = AsyncUtils::runInWorker(
                [session, target, id = outcome.id]() { releasesOn(session, target, nullptr).discard(id); });
            co_await std::move(discarding);
        }
        steps->fail(cancelledMessage());
        closeSession();
        co_return false;
    }
    // Added even when the release was reused, in which case the counts come from the outcome as
    // ReleaseSet gave it.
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

    // A reused release is still made live, so launching a bundle the server already holds switches
    // `current` back to it.
    steps->start(QStringLiteral("Switching to the new release"));
    auto switching = AsyncUtils::runInWorker(
        [session, target, id = outcome.id]() { releasesOn(session, target, nullptr).makeLive(id); });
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
    auto switching = AsyncUtils::runInWorker(
        [session, target, hash = BundleBuilder::hashText(bundleHash)]() -> std::optional<QString> {
            ReleaseSet releases = releasesOn(session, target, nullptr);
            const std::optional<QString> id = releases.releaseOf(hash);
            if (id) {
                releases.rollback(hash);
            }
            return id;
        });
    std::optional<QString> id;
    try {
        id = co_await std::move(switching);
    } catch (...) {
        closeSession();
        throw;
    }
    // The session is closed on every path before the result is reported.
    closeSession();
    // No release of that hash left on the server fails the step without throwing.
    if (!id) {
        steps->fail(QStringLiteral("The server no longer holds this launch; rebuild and launch instead"));
        co_return false;
    }
    steps->log(QStringLiteral("✅ %1/current is releases/%2").arg(target.path, *id));
    steps->complete();
    co_return true;
}
