/*
 * Runs one launch or roll back as a Qt object that owns itself once started. start() files the
 * launch key with the LaunchService and makes a LaunchSteps whose reports become stepChanged(). It
 * hands the publisher factory a context of callbacks bound to this job, then starts run() without
 * awaiting it. run() picks runRollback() or runLaunch() and turns any exception into a failed open
 * step. It then clears the key, drops open questions and the publisher, emits the figures,
 * completes m_result, emits finished() and schedules its own deletion. Cancellation is a flag kept
 * by the service under the launch key, checked between steps.
 */
#include "services/launch_job.h"

#include "models/build_task.h"
#include "protocol/bundle_files.h"
#include "services/launch_build.h"
#include "services/launch_service.h"
#include "services/launcher.h"
#include "services/task_service.h"
#include "utils/errors.h"

#include <QPointer>

namespace {

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

// Gives result() a task of its own that waits until run() completes m_result.
QCoro::Task<LaunchResult> awaitResult(AsyncUtils::Completer<LaunchResult> result) {
    co_return co_await result;
}

} // namespace

// The launch key is fixed here from the first project path and site name; setTarget() never
// recomputes it.
LaunchJob::LaunchJob(std::shared_ptr<LaunchService> service, std::shared_ptr<TaskService> builds,
                     PublisherFactory publisherFactory, Project project, Site site,
                     std::optional<QByteArray> rollbackHash)
    : m_service(std::move(service))
    , m_builds(std::move(builds))
    , m_publisherFactory(std::move(publisherFactory))
    , m_project(std::move(project))
    , m_site(std::move(site))
    , m_launchKey(LaunchService::launchKey(m_project.path(), m_site.name))
    , m_rollbackHash(std::move(rollbackHash)) {}

LaunchJob::~LaunchJob() = default;

bool LaunchJob::isCancelled() const {
    return m_service->isCancelled(m_launchKey);
}

void LaunchJob::setTarget(Project project, Site site) {
    // Once started, the publisher was already made from m_site, so a later target is ignored.
    if (!m_started) {
        m_project = std::move(project);
        m_site = std::move(site);
    }
}

void LaunchJob::start(QString apiKey) {
    // A second start() does nothing, so the key is filed and the publisher made at most once.
    if (m_started) {
        return;
    }
    m_started = true;
    // From here on the job is its own: nobody may delete it under its running launch.
    setParent(nullptr);
    // The launch's key is filed before its first step: from here on a cancel reaches it.
    m_service->beginLaunch(m_launchKey);
    // The steps may be held past the job's end (a late line of the runtime's download): they report only
    // while the job is there.
    m_steps = std::make_shared<LaunchSteps>([self = QPointer<LaunchJob>(this)](LaunchStep step) {
        if (self) {
            Q_EMIT self->stepChanged(std::move(step));
        }
    });
    // A roll back runs no scan, so the hash it restores is put into the figures now and reported
    // at the end.
    if (m_rollbackHash) {
        m_steps->figures.bundleHash = *m_rollbackHash;
    }
    PublishContext context;
    context.steps = m_steps;
    // These callbacks capture the raw pointer; run() resets the publisher before the job deletes
    // itself.
    context.isCancelled = [this]() { return isCancelled(); };
    context.cancel = [this]() { cancel(); };
    context.askForTeam = [this](TeamListResponse teams) { return askForTeam(std::move(teams)); };
    context.trustHostKey = [this](QString host, QString fingerprint) {
        return askHostKey(std::move(host), std::move(fingerprint));
    };
    std::unique_ptr<Publisher> publisher =
        m_publisherFactory(std::move(context), m_launchKey, m_site, std::move(apiKey));
    // The label names the unawaited task; run() carries the job to its end on its own.
    AsyncUtils::startUnawaited(run(std::move(publisher)), QStringLiteral("Launching ") + m_site.domain);
}

QCoro::Task<LaunchResult> LaunchJob::result() const {
    return awaitResult(m_result);
}

void LaunchJob::answerTeam(TeamSelectionResult answer) {
    if (m_teamAnswer) {
        // The slot is emptied before completing, so a second answer finds no question open and is
        // ignored.
        std::exchange(m_teamAnswer, std::nullopt)->complete(std::move(answer));
    }
}

void LaunchJob::answerHostKey(bool trust) {
    if (m_hostKeyAnswer) {
        std::exchange(m_hostKeyAnswer, std::nullopt)->complete(trust);
    }
}

void LaunchJob::cancel() {
    // Only a launch under way is cancelled: a flag set for no launch would outlive it.
    if (m_started && m_service->hasLaunch(m_launchKey)) {
        m_service->cancelLaunch(m_launchKey);
    }
    // A key nobody trusted is not trusted.
    answerHostKey(false);
}

QCoro::Task<bool> LaunchJob::askHostKey(QString host, QString fingerprint) {
    const AsyncUtils::Completer<bool> answer;
    // A new question replaces any earlier completer: only the latest one can be answered.
    m_hostKeyAnswer = answer;
    Q_EMIT hostKeyAsked(std::move(host), std::move(fingerprint));
    co_return co_await answer;
}

QCoro::Task<TeamSelectionResult> LaunchJob::askForTeam(TeamListResponse teams) {
    const AsyncUtils::Completer<TeamSelectionResult> answer;
    m_teamAnswer = answer;
    Q_EMIT teamAsked(std::move(teams));
    co_return co_await answer;
}

// The job lives until this ends (it deletes itself afterwards), so its members stay valid across the awaits.
QCoro::Task<> LaunchJob::run(std::unique_ptr<Publisher> publisher) {
    // Starts as a failure, so an exception leaves success false.
    LaunchResult result = LaunchResult::failure();
    QString failure;
    bool failed = false;
    try {
        auto running = m_rollbackHash ? runRollback(publisher.get()) : runLaunch(publisher.get());
        result.success = co_await std::move(running);
    } catch (...) {
        failed = true;
        failure = currentErrorDisplayText();
    }
    // An error between steps leaves no open step, and then there is nothing to fail.
    if (failed && m_steps->hasOpenStep()) {
        m_steps->fail(failure);
    }
    // A cancel that arrives after a successful publication still reports success, with cancelled
    // false.
    result.cancelled = !result.success && isCancelled();
    // The flag must be read before this, since a removed key reads as not cancelled.
    m_service->endLaunch(m_launchKey);
    m_teamAnswer.reset();
    m_hostKeyAnswer.reset();
    // The publisher goes before the final signals, while the job it calls back into still exists.
    publisher.reset();
    Q_EMIT figuresCollected(m_steps->figures);
    m_result.complete(result);
    Q_EMIT finished(result);
    // The object is deleted later rather than now, because this coroutine is still running on its
    // members.
    deleteLater();
}

QCoro::Task<bool> LaunchJob::runLaunch(Publisher* publisher) {
    auto building = buildStep();
    if (!co_await std::move(building)) {
        co_return false;
    }
    // Without a build script, buildStep() returns true without checking, so a cancel is caught
    // here before preparation.
    if (isCancelled()) {
        co_return false;
    }
    auto preparing = publisher->prepare();
    if (!co_await std::move(preparing)) {
        co_return false;
    }
    auto scanning = scanStep();
    std::optional<BundleBuilder::Bundle> bundle = co_await std::move(scanning);
    if (!bundle) {
        co_return false;
    }
    auto publishing = publisher->publish(std::move(*bundle));
    co_return co_await std::move(publishing);
}

QCoro::Task<bool> LaunchJob::runRollback(Publisher* publisher) {
    auto preparing = publisher->prepare();
    if (!co_await std::move(preparing)) {
        co_return false;
    }
    // Safe to dereference: run() calls this only when m_rollbackHash is set.
    auto rollingBack = publisher->rollback(*m_rollbackHash);
    co_return co_await std::move(rollingBack);
}

QCoro::Task<bool> LaunchJob::buildStep() {
    const std::optional<Task> build = BuildTask::of(m_project);
    if (!build) {
        // No build task means no build step appears at all.
        co_return true;
    }
    if (isCancelled()) {
        co_return false;
    }
    m_steps->start(BuildTask::stepTitle());
    // The build may report after the job is gone, so its callbacks check a guarded pointer.
    QPointer<LaunchJob> self(this);
    auto building = LaunchBuild::run(
        m_builds, m_steps, m_project, *build,
        [self](const QString& line) {
            if (self) {
                Q_EMIT self->buildOutput(line);
            }
        },
        [self](int exitCode) {
            if (self) {
                Q_EMIT self->buildFinished(exitCode);
            }
        },
        [self]() { return self && self->isCancelled(); });
    const LaunchBuild::Outcome built = co_await std::move(building);
    // Cancellation is checked before the outcome, so a build stopped by a cancel fails as
    // "Cancelled".
    if (isCancelled()) {
        m_steps->fail(cancelledMessage());
        co_return false;
    }
    if (!built.succeeded) {
        // The cause is in the build's own words: its last lines go into the failed step.
        m_steps->fail(QStringLiteral("Build task failed"), built.failureLog);
        co_return false;
    }
    m_steps->complete();
    co_return true;
}

QCoro::Task<std::optional<BundleBuilder::Bundle>> LaunchJob::scanStep() {
    m_steps->start(QStringLiteral("Creating bundle"));
    auto bundling = Launcher::scan(m_project.path(), m_project);
    BundleBuilder::Bundle bundle = co_await std::move(bundling);
    // The figures are stored before the cancel check, so they are reported even when the launch is
    // cancelled here.
    LaunchFigures& figures = m_steps->figures;
    figures.bundleHash = bundle.hash;
    figures.bundleBytes = bundle.bytes;
    figures.partSizes = BundleFiles::partSizes(bundle);
    figures.fileCount = bundle.fileCount;
    figures.totalBytes = bundle.totalBytes;
    for (const BundleBuilder::OutsideLink& link : bundle.outsideLinks) {
        m_steps->log(QStringLiteral("Following link outside the folder: ") + link.path +
                     QStringLiteral(" → ") + link.target);
    }
    if (isCancelled()) {
        m_steps->fail(cancelledMessage());
        co_return std::nullopt;
    }
    m_steps->complete();
    co_return bundle;
}
