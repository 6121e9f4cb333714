/*
 * Runs the build task through TaskService and gathers its output for the launch's step log. Output
 * chunks pass through a LineSplitter into whole lines. Each line goes to the caller and into a
 * rolling tail of the last buildTailLines lines, with a running count. A timer checks for
 * cancellation only while the task is starting. After the exit code arrives, the unfinished last
 * line is flushed, onExit is told, and the tail becomes the failure log.
 */
#include "services/launch_build.h"

#include "net/network_utils.h"
#include "services/runtime_download_report.h"
#include "services/task_service.h"
#include "utils/ansi_parser.h"
#include "utils/async_utils.h"
#include "utils/line_splitter.h"

#include <QTimer>

namespace LaunchBuild {

namespace {

// How many of the build's last lines a failed build step shows.
constexpr qsizetype buildTailLines = 30;

// A build's line as the step log shows it: colour codes dropped, the text kept.
QString plainLine(const QString& line) {
    QString plain;
    for (const StyledSpan& span : AnsiParser::parse(line)) {
        plain += span.text;
    }
    return plain;
}

// What the step log of a failed build shows: its last lines under a heading that says how many they are.
QStringList failedBuildLog(const QStringList& tail, qsizetype total) {
    if (total == 0) {
        return {QStringLiteral("The build printed nothing.")};
    }
    // With more lines than the tail keeps, say 45 lines and a 30-line tail, the heading reads "The
    // last 30 of the build's 45 lines:". Otherwise the whole output appears under a plain heading.
    QStringList lines{total > tail.size()
                          ? QStringLiteral("The last %1 of the build's %2 lines:").arg(tail.size()).arg(total)
                          : QStringLiteral("The build's output:")};
    for (const QString& line : tail) {
        lines.append(plainLine(line));
    }
    return lines;
}

} // namespace

QCoro::Task<Outcome> run(std::shared_ptr<TaskService> tasks, std::shared_ptr<LaunchSteps> steps,
                         Project project, Task buildTask, OutputCallback onOutput, ExitCallback onExit,
                         std::function<bool()> cancelled) {
    struct Output {
        LineSplitter splitter;
        QStringList tail;
        qsizetype total = 0;
    };
    // Held by a shared pointer so the callbacks given to startTask keep it alive for as long as
    // they are held.
    auto output = std::make_shared<Output>();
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
    auto starting = tasks->startTask(
        project, buildTask,
        [output, forward](const QString& chunk) { forward(output->splitter.feed(chunk)); },
        [exitCode](int code) { exitCode.complete(code); },
        RuntimeDownloadReport::listener([steps](const QString& line) { steps->log(line); }));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &watch, [tasks, project, buildTask, cancelled]() {
        if (cancelled() && tasks->isTaskStarting(project, buildTask)) {
            AsyncUtils::startUnawaited(tasks->stopTask(project, buildTask),
                                       QStringLiteral("Stopping a build that had not started"));
        }
    });
    watch.start(NetworkUtils::cancellationCheckInterval);
    co_await std::move(starting);
    // Stopped once the start has finished, so a cancellation after that leaves the running build
    // alone.
    watch.stop();
    const int code = co_await exitCode;
    // Output that ended without a line end is still counted, kept in the tail and forwarded.
    if (const std::optional<QString> last = output->splitter.finish()) {
        forward({*last});
    }
    if (onExit) {
        onExit(code);
    }
    co_return Outcome{code == 0, failedBuildLog(output->tail, output->total)};
}

} // namespace LaunchBuild
