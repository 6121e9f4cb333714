// The launch itself: build, discovery, bundle, suggestion (with the team choice), uploads, finalization,
// reported as steps.

#include "services/launch_service_p.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/line_splitter.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>

namespace LaunchServiceDetail {

namespace {

// One launch's current step and how it reports it. Each change makes a new step value and reports it.
class LaunchRun {
public:
    explicit LaunchRun(LaunchService::StepCallback onStepUpdate)
        : m_onStepUpdate(std::move(onStepUpdate)) {}

    void start(const QString& title, std::optional<QString> message = std::nullopt) {
        LaunchStep step;
        step.title = title;
        step.status = LaunchStepStatus::running;
        step.message = std::move(message);
        step.startTime = QDateTime::currentDateTime();
        report(std::move(step));
    }
    void log(const QString& line) {
        if (m_current) {
            report(m_current->addLog(line));
        }
    }
    // Several lines as one change: an answer with thousands of messages is one report, not thousands.
    void log(const QStringList& lines) {
        if (m_current && !lines.isEmpty()) {
            report(m_current->addLogs(lines));
        }
    }
    // Reports the current step again with how far its upload has come. At most about ten values a second
    // (the final one always): a fast link would otherwise report thousands of step values. Never backwards.
    void progress(qint64 done, qint64 total) {
        if (!m_current || m_current->status != LaunchStepStatus::running) {
            return;
        }
        if (m_current->progress && done <= m_current->progress->done) {
            return;
        }
        if (done < total && m_progressClock.isValid() && m_progressClock.elapsed() < progressInterval) {
            return;
        }
        m_progressClock.start();
        LaunchStep step = *m_current;
        step.progress = LaunchProgress{done, total};
        report(std::move(step));
    }
    // The step's end also ends its progress.
    void complete(std::optional<QString> message = std::nullopt) {
        LaunchStep step = m_current->copyWith(LaunchStepStatus::completed, std::move(message), std::nullopt,
                                              QDateTime::currentDateTime());
        step.progress.reset();
        report(std::move(step));
    }
    void fail(const QString& message) {
        LaunchStep step = m_current->copyWith(LaunchStepStatus::failed, message);
        step.progress.reset();
        report(std::move(step));
    }
    void pause(const QString& message) { report(m_current->copyWith(LaunchStepStatus::paused, message)); }
    void resume() {
        // Built field by field: copyWith keeps a message, and resuming must drop it.
        LaunchStep step;
        step.title = m_current->title;
        step.status = LaunchStepStatus::running;
        step.logs = m_current->logs;
        step.startTime = m_current->startTime;
        step.endTime = m_current->endTime;
        report(std::move(step));
    }
    // Whether a failure can still be shown on the current step.
    [[nodiscard]] bool hasOpenStep() const {
        return m_current && (m_current->status == LaunchStepStatus::running ||
                             m_current->status == LaunchStepStatus::paused);
    }

private:
    static constexpr qint64 progressInterval = 100; // ms

    void report(LaunchStep step) {
        if (!m_current || m_current->title != step.title) {
            m_progressClock.invalidate();
        }
        m_current = std::move(step);
        if (m_onStepUpdate) {
            m_onStepUpdate(*m_current);
        }
    }

    LaunchService::StepCallback m_onStepUpdate;
    std::optional<LaunchStep> m_current;
    QElapsedTimer m_progressClock;
};

using RunPtr = std::shared_ptr<LaunchRun>;

QString cancelledMessage() {
    return QStringLiteral("Cancelled");
}

// Runs the build script through the service's own TaskService; true when it exited with 0. Its output goes to
// `onOutput` line by line as it comes; there is no time limit and cancellation does not stop it.
QCoro::Task<bool> runBuildTask(StatePtr state, Project project, Task buildTask,
                               LaunchService::BuildOutputCallback onOutput) {
    auto splitter = std::make_shared<LineSplitter>();
    const auto forward = [onOutput](const QStringList& lines) {
        if (onOutput) {
            for (const QString& line : lines) {
                onOutput(line);
            }
        }
    };
    AsyncUtils::Completer<int> exitCode;
    auto starting = state->taskService.startTask(
        project, buildTask, [splitter, forward](const QString& chunk) { forward(splitter->feed(chunk)); },
        [exitCode](int code) { exitCode.complete(code); });
    co_await std::move(starting);
    const int code = co_await exitCode;
    if (const std::optional<QString> last = splitter->finish()) {
        forward({*last});
    }
    co_return code == 0;
}

QString summary(bool bundlePresent, qsizetype missing) {
    if (bundlePresent) {
        return missing > 0 ? QStringLiteral("Bundle present, %1 missing parts").arg(missing)
                           : QStringLiteral("Bundle already present on server");
    }
    return QStringLiteral("%1 missing parts").arg(missing);
}

QCoro::Task<LaunchResult> runSequence(StatePtr state, RunPtr run, QString key, QString apiKey,
                                      LaunchService::TeamSelectionCallback onTeamSelection, Project project,
                                      QString projectPath, Site site,
                                      LaunchService::BuildOutputCallback onBuildOutput) {
    const auto cancelled = [state, key]() { return isCancelled(*state, key); };
    const LogCallback log = [run](const QString& line) { run->log(line); };
    const LinesCallback logLines = [run](const QStringList& lines) { run->log(lines); };
    const ProgressCallback progress = [run](qint64 done, qint64 total) { run->progress(done, total); };

    // 1. Build, when the project has a script named exactly "build".
    const auto& tasks = project.tasks();
    const auto build = std::find_if(tasks.begin(), tasks.end(), [](const Task& task) {
        return task.type == TaskType::script && task.name == QLatin1String("build");
    });
    if (build != tasks.end()) {
        if (cancelled()) {
            co_return LaunchResult::failure();
        }
        run->start(QStringLiteral("Running build task"));
        auto building = runBuildTask(state, project, *build, std::move(onBuildOutput));
        const bool built = co_await std::move(building);
        if (cancelled()) {
            run->fail(cancelledMessage());
            co_return LaunchResult::failure();
        }
        if (!built) {
            run->fail(QStringLiteral("Build task failed"));
            co_return LaunchResult::failure();
        }
        run->complete();
    }
    if (cancelled()) {
        co_return LaunchResult::failure();
    }

    // 2. Discovery.
    run->start(QStringLiteral("Discovering protocol"));
    run->log(QStringLiteral("Discovering protocol from ") + site.service);
    auto discovering = discoverProtocol(state, site.service);
    const DiscoveryResult discovery = co_await std::move(discovering);
    run->log(QStringLiteral("✅ Protocols: ") + discovery.protocols.join(QStringLiteral(", ")));
    run->log(QStringLiteral("✅ Base URL: ") + discovery.baseUrl);
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    run->complete();
    const QString apiBase = discovery.baseUrl + QStringLiteral("/api/0");

    // 3. Bundle.
    run->start(QStringLiteral("Creating bundle"));
    auto bundling = createBundleNode(projectPath, project);
    const BundleBuilder::Bundle bundle = co_await std::move(bundling);
    for (const BundleBuilder::OutsideLink& link : bundle.outsideLinks) {
        run->log(QStringLiteral("Following link outside the folder: ") + link.path + QStringLiteral(" → ") +
                 link.target);
    }
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    run->complete();

    // 4. Suggestion, with the team choice when the domain belongs to a team.
    run->start(QStringLiteral("Suggesting bundle"));
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    std::optional<QString> teamId;
    auto suggesting = suggestBundle(state, key, apiBase + QStringLiteral("/suggest"), apiKey, site.domain,
                                    bundle.hash, teamId);
    SuggestResponse suggestion = co_await std::move(suggesting);
    run->log(QStringLiteral("Server responded: ") + QString::number(suggestion.statusCode));
    if (logResponseMessages(logLines, suggestion.errors, suggestion.warnings, suggestion.infos)) {
        run->log(QStringLiteral("🔐 Domain requires team ID authentication"));
        run->pause(QStringLiteral("Waiting for team selection"));
        auto choosing = handleTeamSelection(state, key, discovery.baseUrl, apiKey, log, onTeamSelection);
        teamId = co_await std::move(choosing);
        if (!teamId || teamId->isEmpty()) {
            run->fail(QStringLiteral("Team selection cancelled or unavailable"));
            co_return LaunchResult::failure();
        }
        run->resume();
        run->log(QStringLiteral("✅ Using team: ") + *teamId);
        run->log(QStringLiteral("Retrying bundle suggestion"));
        auto retrying = suggestBundle(state, key, apiBase + QStringLiteral("/suggest"), apiKey, site.domain,
                                      bundle.hash, teamId);
        suggestion = co_await std::move(retrying);
        run->log(QStringLiteral("Server responded: ") + QString::number(suggestion.statusCode));
        if (logResponseMessages(logLines, suggestion.errors, suggestion.warnings, suggestion.infos)) {
            run->fail(QStringLiteral("Team authentication failed"));
            co_return LaunchResult::failure();
        }
        run->log(QStringLiteral("✅ Team authentication successful"));
    }
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    const qsizetype missingCount = suggestion.missingParts.size();
    if (suggestion.bundlePresent || missingCount > 0) {
        run->complete(summary(suggestion.bundlePresent, missingCount));
    } else {
        run->complete();
    }

    // 5. Parts the service lacks.
    if (missingCount > 0) {
        run->start(QStringLiteral("Uploading missing parts"), QStringLiteral("%1 parts").arg(missingCount));
        auto uploading =
            uploadMissingParts(state, key, apiBase + QStringLiteral("/missing"), apiKey, site.domain,
                               suggestion.missingParts, bundle.parts, teamId, log, progress);
        co_await std::move(uploading);
        run->complete();
    }

    // 6a. The service holds the bundle: finalize it.
    if (suggestion.bundlePresent) {
        run->start(QStringLiteral("Finalizing launch"));
        auto finalizing = finalizeLaunch(state, key, apiBase + QStringLiteral("/finalize"), apiKey,
                                         site.domain, bundle.hash, teamId);
        const FinalizeResponse finalized = co_await std::move(finalizing);
        if (logResponseMessages(logLines, finalized.errors, finalized.warnings, finalized.infos)) {
            run->fail(QStringLiteral("Team authentication required for finalization"));
            co_return LaunchResult::failure();
        }
        if (!finalized.success) {
            run->fail(QStringLiteral("Failed"));
            co_return LaunchResult::failure();
        }
        run->complete();
        co_return LaunchResult::succeeded();
    }

    // 6b. Upload the bundle, then what it still lacks, then finalize with the hash the service returned.
    run->start(QStringLiteral("Uploading bundle"));
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    run->log(QStringLiteral("Uploading ") +
             QString::number(static_cast<double>(bundle.bytes.size()) / 1024.0, 'f', 2) +
             QStringLiteral("KB bundle"));
    auto uploadingBundle = uploadBundle(state, key, apiBase + QStringLiteral("/bundle"), apiKey, site.domain,
                                        bundle.bytes, teamId, progress);
    const UploadResponse uploaded = co_await std::move(uploadingBundle);
    run->log(QStringLiteral("Upload complete"));
    if (logResponseMessages(logLines, uploaded.errors, uploaded.warnings, uploaded.infos)) {
        run->fail(QStringLiteral("Team authentication required for upload"));
        co_return LaunchResult::failure();
    }
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    if (!uploaded.success) {
        run->fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    run->complete();

    if (!uploaded.missingParts.isEmpty()) {
        run->start(QStringLiteral("Uploading missing parts"),
                   QStringLiteral("%1 parts").arg(uploaded.missingParts.size()));
        auto uploading =
            uploadMissingParts(state, key, apiBase + QStringLiteral("/missing"), apiKey, site.domain,
                               uploaded.missingParts, bundle.parts, teamId, log, progress);
        co_await std::move(uploading);
        run->complete();
    }

    run->start(QStringLiteral("Finalizing launch"));
    run->log(QStringLiteral("Requesting finalization"));
    auto finalizing = finalizeLaunch(state, key, apiBase + QStringLiteral("/finalize"), apiKey, site.domain,
                                     uploaded.bundleHash, teamId);
    const FinalizeResponse finalized = co_await std::move(finalizing);
    run->log(QStringLiteral("Launch finalized"));
    if (logResponseMessages(logLines, finalized.errors, finalized.warnings, finalized.infos)) {
        run->fail(QStringLiteral("Team authentication required for finalization"));
        co_return LaunchResult::failure();
    }
    if (!finalized.success) {
        run->fail(QStringLiteral("Failed"));
        co_return LaunchResult::failure();
    }
    run->complete();
    co_return LaunchResult::succeeded();
}

} // namespace

bool logResponseMessages(const LinesCallback& logLines, const QStringList& errors,
                         const QStringList& warnings, const QStringList& infos) {
    bool teamRequired = false;
    QStringList lines;
    for (const QString& error : errors) {
        if (error.contains(QLatin1String("requires a team ID"))) {
            teamRequired = true;
        } else {
            lines.append(QStringLiteral("❌ ") + error);
        }
    }
    for (const QString& warning : warnings) {
        lines.append(QStringLiteral("⚠️  ") + warning);
    }
    for (const QString& info : infos) {
        lines.append(QStringLiteral("ℹ️  ") + info);
    }
    logLines(lines);
    return teamRequired;
}

QCoro::Task<LaunchResult> launch(StatePtr state, QString apiKey, LaunchService::StepCallback onStepUpdate,
                                 LaunchService::TeamSelectionCallback onTeamSelection, Project project,
                                 QString projectPath, Site site,
                                 LaunchService::BuildOutputCallback onBuildOutput) {
    const QString key = LaunchService::launchKey(projectPath, site.name);
    state->cancelledLaunches.insert(key, false);
    auto run = std::make_shared<LaunchRun>(std::move(onStepUpdate));
    LaunchResult result = LaunchResult::failure();
    QString failure;
    bool failed = false;
    try {
        auto sequence =
            runSequence(state, run, key, std::move(apiKey), std::move(onTeamSelection), std::move(project),
                        std::move(projectPath), std::move(site), std::move(onBuildOutput));
        result = co_await std::move(sequence);
    } catch (...) {
        failed = true;
        failure = currentErrorDisplayText();
    }
    if (failed && run->hasOpenStep()) {
        run->fail(failure);
    }
    state->cancelledLaunches.remove(key);
    co_return result;
}

} // namespace LaunchServiceDetail
