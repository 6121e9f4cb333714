/*
 * Runs the "history", "rollback" and "launch --dry-run" commands, and checks the entry a rollback
 * is to publish again. run drops the command word and answers --help. A rollback goes straight to
 * CliCommands::launch with the parsed id. The other two read the target first and pass it to
 * history or dryRun, which query a LaunchHistory keyed by Launcher::launchKey of the project path
 * and site name. Each path that queries a LaunchHistory calls printNotice after its queries, so
 * the history's warning reaches standard error before the command's own output. A failing query
 * prints the error and ends in exitFailure.
 */
#include "cli/history_commands.h"

#include "cli/commands.h"
#include "cli/messages.h"
#include "cli/step_printer.h"
#include "cli/terminal_text.h"
#include "models/change_summary.h"
#include "protocol/bundle.h"
#include "protocol/bundle_files.h"
#include "services/launch_history.h"
#include "services/launcher.h"
#include "utils/async_utils.h"
#include "utils/data_size.h"
#include "utils/errors.h"
#include "utils/json_utils.h"

#include <QDateTime>
#include <QFileInfo>

namespace HistoryCommands {

namespace {

// These are built once, at static initialization; the dry run shows the synopsis of "launch".
const QString historyUsage = CliCommands::commandUsage(QStringLiteral("history"));
const QString dryRunUsage = CliCommands::commandUsage(QStringLiteral("launch"));
const QString rollbackUsage = CliCommands::commandUsage(QStringLiteral("rollback"));

// Prints the problem, then the synopsis, both on standard error, and returns exitUsage (2), so a
// caller can co_return the call directly.
int wrongUsage(const QString& problem, const QString& commandUsage) {
    CliMessages::printError(problem);
    printLine(stderr, QStringLiteral("Usage: ") + commandUsage);
    return CliCommands::exitUsage;
}

void printError(const QString& displayText) {
    CliMessages::printError(CliMessages::fromDisplayText(displayText));
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

QString timeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The time is in UTC, ISO form with milliseconds, unlike the local time of the text lines.
// failedStep and message appear only for failed entries, and rolledBackFrom is null when the entry
// has none.
Json entryJson(const LaunchHistoryEntry& entry) {
    Json json = Json::object();
    json["id"] = entry.id;
    json["time"] = utf8(entry.time.toUTC().toString(Qt::ISODateWithMs));
    json["kind"] = entry.kind == LaunchHistoryEntry::Kind::rollback ? "rollback" : "launch";
    json["result"] = entry.success ? "success" : "failed";
    json["domain"] = utf8(entry.domain);
    if (!entry.success) {
        json["failedStep"] = utf8(entry.failedStep);
        json["message"] = utf8(entry.failureMessage);
    }
    json["bundleHash"] = utf8(entry.bundleHash);
    json["files"] = entry.fileCount;
    json["totalBytes"] = entry.totalBytes;
    json["partsUploaded"] = entry.partsUploaded;
    json["partsReused"] = entry.partsReused;
    json["bytesSent"] = entry.bytesSent;
    json["durationMs"] = entry.durationMs;
    json["added"] = entry.added;
    json["changed"] = entry.changed;
    json["removed"] = entry.removed;
    json["rolledBackFrom"] = entry.rolledBackFrom ? Json(*entry.rolledBackFrom) : Json(nullptr);
    return json;
}

// "#12  2026-12-17 09:30:02  success  launch  3 files, 1.2 MB, 2 changed, 4.1 s"
QString entryLine(const LaunchHistoryEntry& entry) {
    // "failed " carries a trailing blank so it is seven characters like "success" and the columns
    // after it line up. A rollback whose rolledBackFrom is missing shows as "roll back of #0".
    QString line =
        QStringLiteral("#%1  %2  %3  %4")
            .arg(entry.id)
            .arg(timeText(entry.time), entry.success ? QStringLiteral("success") : QStringLiteral("failed "),
                 entry.kind == LaunchHistoryEntry::Kind::rollback
                     ? QStringLiteral("roll back of #%1").arg(entry.rolledBackFrom.value_or(0))
                     : QStringLiteral("launch"));
    if (entry.success) {
        line += QStringLiteral("  %1 files, %2, %3 changed")
                    .arg(entry.fileCount)
                    .arg(DataSize::byteText(entry.totalBytes))
                    .arg(entry.changeCount());
    } else if (!entry.failedStep.isEmpty()) {
        // A failed entry with an empty failedStep adds neither the step nor the message, only the
        // duration.
        line += QStringLiteral("  %1: %2").arg(entry.failedStep, entry.failureMessage);
    }
    // The duration ends every line, with one decimal: durationMs 4100 gives ", 4.1 s".
    return line + QStringLiteral(", %1 s").arg(static_cast<double>(entry.durationMs) / 1000.0, 0, 'f', 1);
}

QCoro::Task<int> history(CliCommands::CliTarget target, bool json) {
    LaunchHistory history;
    QList<LaunchHistoryEntry> entries;
    try {
        // The query is started and awaited inside the try, so a throw from either the call or the
        // await ends in exitFailure.
        auto listing = history.entries(Launcher::launchKey(target.project.path(), target.site.name));
        entries = co_await std::move(listing);
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return CliCommands::exitFailure;
    }
    printNotice(history);
    // JSON output is printed even when there are no entries, with an empty "entries" array, and is
    // escaped for the terminal like the text lines.
    if (json) {
        Json document = Json::object();
        document["project"] = utf8(target.project.path());
        document["site"] = utf8(target.site.name);
        document["domain"] = utf8(target.site.domain);
        document["entries"] = Json::array();
        for (const LaunchHistoryEntry& entry : entries) {
            document["entries"].push_back(entryJson(entry));
        }
        printLine(stdout, escapeJsonForTerminal(JsonUtils::encodeJson(document)));
        co_return CliCommands::exitSuccess;
    }
    if (entries.isEmpty()) {
        CliMessages::printOut(
            QStringLiteral("%1 (%2) has not been launched yet.").arg(target.site.name, target.site.domain));
        co_return CliCommands::exitSuccess;
    }
    CliMessages::printOut(
        QStringLiteral("Launches of %1 (%2), newest first:").arg(target.site.name, target.site.domain));
    for (const LaunchHistoryEntry& entry : entries) {
        CliMessages::printOut(QStringLiteral("  ") + entryLine(entry));
    }
    co_return CliCommands::exitSuccess;
}

// Compares the launch directory as it is now with the file table recorded for the target's last
// successful launch, and reports what would change.
QCoro::Task<int> dryRun(CliCommands::CliTarget target, bool json) {
    LaunchHistory history;
    std::optional<LaunchHistoryEntry> previous;
    FileTable before;
    FileTable now;
    try {
        // The launch directory as it is now: the build script is not run, since a dry run changes nothing.
        auto bundling = Launcher::scan(target.project.path(), target.project);
        const BundleBuilder::Bundle bundle = co_await std::move(bundling);
        now = BundleFiles::fileTable(bundle);
        auto finding = history.lastSuccess(Launcher::launchKey(target.project.path(), target.site.name));
        previous = co_await std::move(finding);
        // With no earlier success, before stays an empty FileTable, so the current files are
        // compared against nothing.
        if (previous) {
            auto loading = history.files(previous->id);
            before = co_await std::move(loading);
        }
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return CliCommands::exitFailure;
    }
    printNotice(history);
    const ChangeSummary summary = ChangeSummary::between(before, now);
    if (json) {
        Json document = Json::object();
        document["domain"] = utf8(target.site.domain);
        // "since" is the id of the launch compared against, or null when there was none.
        document["since"] = previous ? Json(previous->id) : Json(nullptr);
        const auto paths = [](const QStringList& list) {
            Json array = Json::array();
            for (const QString& path : list) {
                array.push_back(utf8(path));
            }
            return array;
        };
        document["added"] = paths(summary.added);
        document["changed"] = paths(summary.changed);
        document["removed"] = paths(summary.removed);
        document["probableUploadBytes"] = summary.probableUploadBytes;
        document["probableUploadParts"] = summary.probableUploadParts;
        printLine(stdout, escapeJsonForTerminal(JsonUtils::encodeJson(document)));
        co_return CliCommands::exitSuccess;
    }
    CliMessages::printOut(previous ? QStringLiteral("Since launch #%1 of %2 (%3):")
                                         .arg(previous->id)
                                         .arg(timeText(previous->time), target.site.domain)
                                   : QStringLiteral("No earlier successful launch of %1 (%2):")
                                         .arg(target.site.name, target.site.domain));
    CliMessages::printOut(QStringLiteral("  ") + summary.text());
    // Lists added, changed and removed paths in that order. The pairs hold pointers, so the lists
    // are not copied.
    for (const auto& [mark, list] :
         {std::pair{QStringLiteral("+ "), &summary.added}, std::pair{QStringLiteral("~ "), &summary.changed},
          std::pair{QStringLiteral("- "), &summary.removed}}) {
        for (const QString& path : *list) {
            CliMessages::printOut(QStringLiteral("  ") + mark + path);
        }
    }
    CliMessages::printOut(QStringLiteral("Nothing was sent (dry run)."));
    co_return CliCommands::exitSuccess;
}

} // namespace

// "launch" counts only with --dry-run somewhere among its arguments; without it, the launch is
// left to the general commands.
bool handles(const QStringList& arguments) {
    const QString command = arguments.value(0);
    return command == QLatin1String("history") || command == QLatin1String("rollback") ||
           (command == QLatin1String("launch") && arguments.contains(QLatin1String("--dry-run")));
}

QCoro::Task<int> run(QStringList arguments) {
    // Expects a non-empty list whose first item is the command, as handles checks.
    const QString command = arguments.takeFirst();
    // --help or -h anywhere wins over every other check.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        printLine(stdout, QStringLiteral("Usage: ") + (command == QLatin1String("history")    ? historyUsage
                                                       : command == QLatin1String("rollback") ? rollbackUsage
                                                                                              : dryRunUsage));
        co_return CliCommands::exitSuccess;
    }
    if (command == QLatin1String("rollback")) {
        bool isNumber = false;
        // The layout is folder, site, id, then options: "rollback ./site blog 12 --team T1" gives
        // id 12 and teamId T1. value(2) yields an empty string when the id is absent, so isNumber
        // stays false instead of the read going out of range.
        const qint64 id = arguments.value(2).toLongLong(&isNumber);
        CliCommands::LaunchOptions options;
        if (arguments.size() < 3 || !CliCommands::parseLaunchOptions(arguments.mid(3), &options) ||
            !isNumber) {
            co_return wrongUsage(
                QStringLiteral("rollback takes a project folder, a site name and a launch id"),
                rollbackUsage);
        }
        co_return co_await CliCommands::launch(arguments[0], arguments[1], options, id);
    }
    // --json and --dry-run are removed wherever they stand, so they may appear in any position.
    // Exactly the folder and the site must remain.
    const bool json = arguments.removeAll(QStringLiteral("--json")) > 0;
    const bool listing = command == QLatin1String("history");
    arguments.removeAll(QStringLiteral("--dry-run"));
    if (arguments.size() != 2) {
        co_return listing
            ? wrongUsage(QStringLiteral("history takes a project folder and a site name"), historyUsage)
            : wrongUsage(QStringLiteral("launch --dry-run takes a project folder and a site name"),
                         dryRunUsage);
    }
    auto reading = CliCommands::readTarget(arguments[0], arguments[1]);
    std::optional<CliCommands::CliTarget> target = co_await std::move(reading);
    if (!target) {
        // readTarget has already printed why, so only the exit code is left.
        co_return CliCommands::exitFailure;
    }
    auto running = listing ? history(std::move(*target), json) : dryRun(std::move(*target), json);
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<LaunchHistoryEntry>> rollbackSource(std::shared_ptr<LaunchHistory> history,
                                                              QString target, qint64 id) {
    std::optional<LaunchHistoryEntry> entry;
    try {
        // entryBlocking runs on a worker thread. The lambda holds its own copy of the shared_ptr,
        // so the history stays alive while the worker uses it.
        auto finding = AsyncUtils::runInWorker([history, id]() { return history->entryBlocking(id); });
        entry = co_await std::move(finding);
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return std::nullopt;
    }
    printNotice(*history);
    // An id that belongs to another target gets the same message as an id that is not there.
    if (!entry || entry->target != target) {
        CliMessages::printError(QStringLiteral("No launch #%1 in the history of this launch target").arg(id));
        co_return std::nullopt;
    }
    if (!entry->success) {
        CliMessages::printError(
            QStringLiteral("Launch #%1 failed; only a successful launch can be published again").arg(id));
        co_return std::nullopt;
    }
    co_return entry;
}

void printNotice(LaunchHistory& history) {
    // The notice goes to standard error with a "warning: " prefix, and only when it is non-empty.
    if (const QString notice = history.takeNotice(); !notice.isEmpty()) {
        CliMessages::printError(QStringLiteral("warning: ") + notice);
    }
}

} // namespace HistoryCommands
