// The launch itself: build, discovery, bundle, suggestion (with the team choice), uploads, finalization,
// reported as steps.

#include "models/build_task.h"
#include "protocol/bundle_files.h"
#include "services/launch_run.h"
#include "services/runtime_download_report.h"
#include "utils/ansi_parser.h"
#include "utils/async_utils.h"
#include "utils/errors.h"
#include "utils/line_splitter.h"

#include <QTimer>
#include <algorithm>

namespace LaunchServiceDetail {

namespace {

// How many of the build's last lines a failed build step shows.
constexpr qsizetype buildTailLines = 30;

// A build's line as the step log shows it: colour codes dropped, the text kept.
QString plainLine(const QString& line) {
    // Joins the text of every span the parser yields, so the escape codes are dropped; a line
    // without codes comes back as its own text.
    QString plain;
    for (const StyledSpan& span : AnsiParser::parse(line)) {
        plain += span.text;
    }
    return plain;
}

// What the step log of a failed build shows: its last lines under a heading that says how many they are.
QStringList failedBuildLog(const QStringList& tail, qsizetype total) {
    // A build that printed no lines gets one explanatory line instead of an empty log.
    if (total == 0) {
        return {QStringLiteral("The build printed nothing.")};
    }
    // The heading says whether lines were cut. With 120 lines printed and a tail of 30, it reads
    // "The last 30 of the build's 120 lines:". With 12 lines, the tail holds them all and the
    // plain heading is used.
    QStringList lines{total > tail.size()
                          ? QStringLiteral("The last %1 of the build's %2 lines:").arg(tail.size()).arg(total)
                          : QStringLiteral("The build's output:")};
    for (const QString& line : tail) {
        lines.append(plainLine(line));
    }
    return lines;
}

struct BuildOutcome {
    bool succeeded = false;
    // Built for every build, but shown only when the build failed.
    QStringList failureLog; // what the step shows should the build have failed
};

// Runs the build script through the service's own TaskService. Its output goes to `onOutput` line by line as
// it comes; there is no time limit and cancellation does not stop a running build. A build still waiting
// for the runtime has not started: cancelling the launch stops it there, and its download with it. A
// download of the runtime that the start waits for is logged in the step.
QCoro::Task<BuildOutcome> runBuildTask(StatePtr state, RunPtr run, Project project, Task buildTask,
                                       LaunchService::BuildOutputCallback onOutput,
                                       LaunchService::BuildExitCallback onExit,
                                       std::function<bool()> cancelled) {
    // This state is shared between this coroutine and the output callback given to startTask,
    // hence the shared pointer.
    struct Output {
        LineSplitter splitter;
        QStringList tail;
        qsizetype total = 0;
    };
    auto output = std::make_shared<Output>();
    // Keeps a rolling window. Each line is appended and counted, and the oldest line is dropped
    // once the tail passes 30. `total` counts every line, while `tail` keeps only the last 30.
    const auto forward = [onOutput, output](const QStringList& lines) {
        for (const QString& line : lines) {
            output->tail.append(line);
            ++output->total;
            if (output->tail.size() > buildTailLines) {
                output->tail.removeFirst();
            }
            if (onOutput) {
                onOutput(line);
            }
        }
    };
    AsyncUtils::Completer<int> exitCode;
    // Output arrives in chunks that the splitter cuts into whole lines. The exit code comes
    // through the completer, which is awaited only after the start has resolved.
    auto starting = state->taskService.startTask(
        project, buildTask,
        [output, forward](const QString& chunk) { forward(output->splitter.feed(chunk)); },
        [exitCode](int code) { exitCode.complete(code); },
        RuntimeDownloadReport::listener([run](const QString& line) { run->log(line); }));
    // While the task is starting, this timer polls cancellation at the network check interval. It
    // stops the task only while it is still starting, for example waiting for the runtime, so a
    // build that has begun is never stopped.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [state, project, buildTask, cancelled]() {
        if (cancelled() && state->taskService.isTaskStarting(project, buildTask)) {
            AsyncUtils::startUnawaited(state->taskService.stopTask(project, buildTask),
                                       QStringLiteral("Stopping a build that had not started"));
        }
    });
    watch.start(NetworkUtils::cancellationCheckInterval);
    co_await std::move(starting);
    // From here on, cancellation is not checked again until the build exits.
    watch.stop();
    const int code = co_await exitCode;
    // A last line with no line break stays in the splitter; finish returns it, so it is counted in
    // the tail and reaches onOutput.
    if (const std::optional<QString> last = output->splitter.finish()) {
        forward({*last});
    }
    if (onExit) {
        onExit(code);
    }
    co_return BuildOutcome{code == 0, failedBuildLog(output->tail, output->total)};
}

// With the bundle present and 4 parts missing: "Bundle present, 4 missing parts". With it absent:
// "4 missing parts".
QString summary(bool bundlePresent, qsizetype missing) {
    if (bundlePresent) {
        return missing > 0 ? QStringLiteral("Bundle present, %1 missing parts").arg(missing)
                           : QStringLiteral("Bundle already present on server");
    }
    return QStringLiteral("%1 missing parts").arg(missing);
}

// Adds each hash's size from partSizes; a hash missing from that table adds zero, the default of
// QHash::value.
void countUploadedParts(LaunchRun& run, const QStringList& hashes) {
    run.figures.partsUploaded += hashes.size();
    for (const QString& hash : hashes) {
        run.figures.bytesSent += run.figures.partSizes.value(hash);
    }
}

// Runs the launch's steps in order, each starting, then completing or failing, the run's current
// step. It returns a failure at the first step that fails and at each cancellation check that
// finds the launch cancelled.
QCoro::Task<LaunchResult> runSequence(StatePtr state, RunPtr run, QString key, QString apiKey,
                                      LaunchService::TeamSelectionCallback onTeamSelection, Project project,
                                      QString projectPath, Site site,
                                      LaunchService::BuildOutputCallback onBuildOutput,
                                      LaunchService::BuildExitCallback onBuildExit) {
    // Reads the flag at each call, so the checks between steps see a cancellation made while a
    // step ran.
    const auto cancelled = [state, key]() { return isCancelled(*state, key); };
    const LogCallback log = [run](const QString& line) { run->log(line); };
    const LinesCallback logLines = [run](const QStringList& lines) { run->log(lines); };
    const ProgressCallback progress = [run](qint64 done, qint64 total) { run->progress(done, total); };

    // 1. Build, when the project has a script named exactly "build".
    if (const std::optional<Task> build = BuildTask::of(project)) {
        // Before the build starts, a cancellation returns without opening a step.
        if (cancelled()) {
            co_return LaunchResult::failure();
        }
        run->start(BuildTask::stepTitle());
        auto building = runBuildTask(state, run, project, *build, std::move(onBuildOutput),
                                     std::move(onBuildExit), cancelled);
        const BuildOutcome built = co_await std::move(building);
        // Needed because a running build ignores cancellation: a launch cancelled meanwhile fails
        // the build step even when the build succeeded.
        if (cancelled()) {
            run->fail(cancelledMessage());
            co_return LaunchResult::failure();
        }
        if (!built.succeeded) {
            // The cause is in the build's own words: its last lines go into the failed step.
            run->fail(QStringLiteral("Build task failed"), built.failureLog);
            co_return LaunchResult::failure();
        }
        run->complete();
    }
    // This check also covers projects without a build script.
    if (cancelled()) {
        co_return LaunchResult::failure();
    }

    // 2. Discovery.
    auto discovering = discoveryStep(state, run, key, site.service);
    const std::optional<DiscoveryResult> discovery = co_await std::move(discovering);
    if (!discovery) {
        co_return LaunchResult::failure();
    }
    // Every protocol operation below is this base plus its own path.
    const QString apiBase = discovery->baseUrl + QStringLiteral("/api/0");

    // 3. Bundle.
    run->start(QStringLiteral("Creating bundle"));
    auto bundling = createBundleNode(projectPath, project);
    const BundleBuilder::Bundle bundle = co_await std::move(bundling);
    // The figures are set before the cancellation check, so they describe the bundle even when the
    // launch stops here.
    run->figures.bundleHash = bundle.hash;
    run->figures.bundleBytes = bundle.bytes;
    run->figures.partSizes = BundleFiles::partSizes(bundle);
    run->figures.fileCount = bundle.fileCount;
    run->figures.totalBytes = bundle.totalBytes;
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
    auto suggesting = suggestionStep(state, run, key, *discovery, apiKey, site.domain, bundle.hash,
                                     std::move(onTeamSelection));
    const std::optional<Suggestion> suggested = co_await std::move(suggesting);
    if (!suggested) {
        co_return LaunchResult::failure();
    }
    const SuggestResponse& suggestion = suggested->response;
    const std::optional<QString>& teamId = suggested->teamId;
    const qsizetype missingCount = suggestion.missingParts.size();
    // A summary is shown only when there is something to report; otherwise the step completes
    // without one.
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
        // Parts are counted only after the whole upload finished without throwing.
        countUploadedParts(*run, suggestion.missingParts);
        run->complete();
    }

    // 6a. The service holds the bundle: finalize it.
    if (suggestion.bundlePresent) {
        // This path finalizes with the locally computed hash.
        auto finalizing = finalizeStep(state, run, key, apiBase, apiKey, site.domain, bundle.hash, teamId);
        const bool finalized = co_await std::move(finalizing);
        co_return finalized ? LaunchResult::succeeded() : LaunchResult::failure();
    }

    // 6b. Upload the bundle, then what it still lacks, then finalize with the hash the service returned.
    run->start(QStringLiteral("Uploading bundle"));
    // Cancellation is checked after the step starts, so the shown step fails instead of staying
    // open.
    if (cancelled()) {
        run->fail(cancelledMessage());
        co_return LaunchResult::failure();
    }
    // Logs the size in KB with two decimals: a 2560-byte bundle logs "Uploading 2.50KB bundle".
    run->log(QStringLiteral("Uploading ") +
             QString::number(static_cast<double>(bundle.bytes.size()) / 1024.0, 'f', 2) +
             QStringLiteral("KB bundle"));
    auto uploadingBundle = uploadBundle(state, key, apiBase + QStringLiteral("/bundle"), apiKey, site.domain,
                                        bundle.bytes, teamId, progress);
    const UploadResponse uploaded = co_await std::move(uploadingBundle);
    run->log(QStringLiteral("Upload complete"));
    // The messages are logged before success is checked, so an error asking for a team fails the
    // step even when success is set.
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
    // The bundle's bytes count as sent only once the service accepted them.
    run->figures.bytesSent += bundle.bytes.size();
    run->complete();

    // After taking the bundle, the service may still list parts it lacks; they go up before
    // finalization.
    if (!uploaded.missingParts.isEmpty()) {
        run->start(QStringLiteral("Uploading missing parts"),
                   QStringLiteral("%1 parts").arg(uploaded.missingParts.size()));
        auto uploading =
            uploadMissingParts(state, key, apiBase + QStringLiteral("/missing"), apiKey, site.domain,
                               uploaded.missingParts, bundle.parts, teamId, log, progress);
        co_await std::move(uploading);
        countUploadedParts(*run, uploaded.missingParts);
        run->complete();
    }

    run->start(QStringLiteral("Finalizing launch"));
    run->log(QStringLiteral("Requesting finalization"));
    // Finalization sends the hash the service returned from the upload, not the locally computed
    // one.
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

// The "requires a team ID" error is kept out of the lines and reported through the return value.
// logLines is called once, even with an empty list.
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
                                 LaunchService::BuildOutputCallback onBuildOutput,
                                 LaunchService::FiguresCallback onFigures,
                                 LaunchService::BuildExitCallback onBuildExit) {
    // The launch key is built from the project path and the site name; runGuarded files the run
    // under it, the same key a roll back of that site uses.
    const QString key = LaunchService::launchKey(projectPath, site.name);
    auto run = std::make_shared<LaunchRun>(std::move(onStepUpdate));
    auto guarded = runGuarded(
        state, key, run,
        [=]() {
            return runSequence(state, run, key, apiKey, onTeamSelection, project, projectPath, site,
                               onBuildOutput, onBuildExit);
        },
        std::move(onFigures));
    co_return co_await std::move(guarded);
}

} // namespace LaunchServiceDetail
