/*
 * Runs the command-line tool: `run` picks a command from the first argument and each command is a
 * coroutine that prints to the terminal and ends with an exit code. `launch` reads the project's
 * package.json, picks the named site, finds an API key when the service needs one, then starts a
 * LaunchJob from a Launcher. It answers the job's team and host-key questions from the
 * command-line options or the terminal, prints its steps and records the outcome in the launch
 * history. `request-key` has a key approved in the browser, then `storeKey` saves it. Both
 * commands count termination signals to decide how far to stop and which exit code to return.
 */
#include "cli/commands.h"

#include "base/app_config.h"
#include "cli/history_commands.h"
#include "cli/messages.h"
#include "cli/step_printer.h"
#include "cli/terminal.h"
#include "platform/desktop_browser.h"
#include "platform/desktop_openers.h"
#include "platform/termination_signals.h"
#include "protocol/bundle.h"
#include "publish/publish_target.h"
#include "services/key_request_service.h"
#include "services/key_saving.h"
#include "services/launch_history.h"
#include "services/launch_job.h"
#include "services/launch_recorder.h"
#include "services/launcher.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "utils/errors.h"

#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace CliCommands {

// Only "history" and "rollback" have their own synopsis. Any other word, "launch" or an unknown
// one, gets the launch synopsis.
QString commandUsage(const QString& command) {
    if (command == QLatin1String("history")) {
        return QStringLiteral("master-vorn-cli history <project folder> <site name> [--json]");
    }
    if (command == QLatin1String("rollback")) {
        return QStringLiteral("master-vorn-cli rollback <project folder> <site name> <id> [--team ID] "
                              "[--accept-host-key SHA256:...]");
    }
    return QStringLiteral(
        "master-vorn-cli launch <project folder> <site name> [--team ID] [--accept-host-key SHA256:...] "
        "[--dry-run [--json]]");
}

namespace {

// An error the way command-line tools print theirs: "master-vorn-cli: <message>".
void printError(const QString& displayText) {
    CliMessages::printError(CliMessages::fromDisplayText(displayText));
}

// Built once when the program starts. The same strings serve the per-command --help output,
// wrong-usage messages and the full `usage()` text.
const QString launchUsage = commandUsage(QStringLiteral("launch"));
const QString historyUsage = commandUsage(QStringLiteral("history"));
const QString rollbackUsage = commandUsage(QStringLiteral("rollback"));
const QString bundleUsage = QStringLiteral("master-vorn-cli bundle <folder>");
const QString requestKeyUsage = QStringLiteral("master-vorn-cli request-key <service>");

// A command's arguments did not fit: say so, and how it is called.
int wrongUsage(const QString& problem, const QString& commandUsage) {
    // Both lines go to stderr, and the caller returns exitUsage, so a usage mistake exits
    // differently from a failed command.
    CliMessages::printError(problem);
    printLine(stderr, QStringLiteral("Usage: ") + commandUsage);
    return exitUsage;
}

// Stores `key` for `service`; says where it went, never what it is. A key the credential store refuses
// (locked, or access denied) is not thrown away: it is kept while the user unlocks the store and tries again,
// or chooses to keep it in the preferences file.
QCoro::Task<int> storeKey(QString service, QString key, TerminalInput* input) {
    PreferencesService& preferences = PreferencesService::instance();
    // Asked once, before any attempt. The place named in the success message follows this answer,
    // except on the explicit "file" path.
    const bool credentialStore = co_await preferences.credentialStoreAvailable();
    if (!credentialStore) {
        CliMessages::printError(QStringLiteral("warning: ") + preferences.unprotectedKeysNotice());
    }
    const auto stored = [&service](const QString& where) {
        CliMessages::printOut(QStringLiteral("API key for %1 stored in %2.").arg(service, where));
        return exitSuccess;
    };
    // Each pass tries the credential store again. `saveOne` yields no value when the key was
    // stored, or else the text of the refusal.
    while (true) {
        auto saving = KeySaving::saveOne(service, key);
        const std::optional<QString> refusal = co_await std::move(saving);
        if (!refusal) {
            co_return stored(credentialStore ? QStringLiteral("the system credential store")
                                             : QStringLiteral("the preferences file"));
        }
        printError(*refusal);
        CliMessages::printOut(
            KeySaving::advice(QStringLiteral("press Enter to try again"), QStringLiteral("type \"file\"")));
        std::fputs("Store the key: ", stdout);
        std::fflush(stdout);
        auto reading = input->readLine();
        const std::optional<QString> answer = co_await std::move(reading);
        // No line, for example end of input or a prompt abandoned by a signal in `requestKey`,
        // gives up without storing the key anywhere.
        if (!answer) {
            std::fputc('\n', stdout);
            CliMessages::printError(
                QStringLiteral("the API key was not stored; unlock your keyring and run request-key again"));
            co_return exitFailure;
        }
        // Any other answer, the empty one from Enter included, retries the store. The match
        // ignores case and surrounding spaces, so " FILE " chooses the preferences file.
        if (answer->trimmed().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
            continue;
        }
        try {
            // Writes straight to the preferences file, bypassing the credential store that refused
            // it.
            co_await preferences.setApiKey(service, key, PreferencesService::KeyPlace::preferencesFile);
        } catch (...) {
            printError(QStringLiteral("Exception: Could not store the API key: ") +
                       currentErrorDisplayText());
            co_return exitFailure;
        }
        co_return stored(QStringLiteral("the preferences file"));
    }
}

// The project in `projectFolder` as its package.json describes it; throws when it cannot be read.
QCoro::Task<Project> readProject(QString projectFolder) {
    // Made absolute so that "." and the full path of the same folder give the same project path,
    // and in `launch` the same launch key.
    const QString folder = QFileInfo(projectFolder).absoluteFilePath();
    auto reading = ProjectService::readPackageJson(folder);
    const Json packageJson = co_await std::move(reading);
    co_return Project::fromPackageJson(folder, packageJson);
}

// Asks on the terminal which team to publish with.
QCoro::Task<TeamSelectionResult> askForTeam(TerminalInput* input, TeamListResponse list) {
    // The list and choices are printed again after every unrecognised answer, until one of them is
    // chosen or input ends.
    while (true) {
        printLine(stdout, QStringLiteral("This domain belongs to a team. Teams of your account:"));
        for (qsizetype i = 0; i < list.teams.size(); ++i) {
            const Team& team = list.teams[i];
            CliMessages::printOut(
                QStringLiteral("  %1) %2 (%3)").arg(i + 1).arg(team.displayName(), team.id));
        }
        if (list.teams.isEmpty()) {
            printLine(stdout, QStringLiteral("  (no teams)"));
        }
        CliMessages::printOut(
            QStringLiteral("  r) Refresh   m) Manage teams at %1   c) Cancel").arg(list.adminUrl));
        std::fputs("Choose a team: ", stdout);
        std::fflush(stdout);
        auto reading = input->readLine();
        const std::optional<QString> line = co_await std::move(reading);
        // End of input counts as cancelling the team choice.
        if (!line) {
            std::fputc('\n', stdout);
            co_return TeamSelectionCancelled{};
        }
        const QString answer = line->trimmed();
        bool isNumber = false;
        const int number = answer.toInt(&isNumber);
        // Numbers are 1-based: with three teams, "2" picks `list.teams[1]`. "0" or "4" fall
        // through to the letter checks and then to the reminder. With no teams, no number is
        // accepted.
        if (isNumber && number >= 1 && number <= list.teams.size()) {
            co_return TeamSelected{list.teams[number - 1].id};
        }
        if (answer.compare(QLatin1String("r"), Qt::CaseInsensitive) == 0) {
            co_return RefreshTeamList{};
        }
        if (answer.compare(QLatin1String("m"), Qt::CaseInsensitive) == 0) {
            // "m" yields CreateNewTeam, matching the "Manage teams" choice printed with the admin
            // address.
            co_return CreateNewTeam{};
        }
        if (answer.compare(QLatin1String("c"), Qt::CaseInsensitive) == 0) {
            co_return TeamSelectionCancelled{};
        }
        printLine(stdout, QStringLiteral("Please answer with a team's number, r, m or c."));
    }
}

} // namespace

// The manual page (docs/man/master-vorn-cli.1) lists the same synopses; a test holds the two together.
QString usage() {
    // %1 to %5 take the five synopses in the order they are listed.
    return QStringLiteral("Usage:\n"
                          "  %1\n"
                          "      Publishes a launch target of a project (exit 0 published, 1 failed,\n"
                          "      130 interrupted, 129 or 143 ended by SIGHUP or SIGTERM). The API key comes "
                          "from MASTER_VORN_API_KEY, or else the\n"
                          "      key stored for the site's service. --dry-run prints what would change\n"
                          "      and sends nothing.\n"
                          "  %2\n"
                          "      Lists the earlier launches of a launch target; --json prints one JSON\n"
                          "      document.\n"
                          "  %3\n"
                          "      Publishes an earlier launch of the history again.\n"
                          "  %4\n"
                          "      Prints the bundle hash, the number of files and of distinct parts, and the\n"
                          "      total bytes of a folder.\n"
                          "  %5\n"
                          "      Gets an API key for a hosting service through your browser and stores it\n"
                          "      in the system credential store.\n"
                          "  master-vorn-cli --help | --version")
        .arg(launchUsage, historyUsage, rollbackUsage, bundleUsage, requestKeyUsage);
}

QString version() {
    // For example the tool name, a space, then the app's version string.
    return QLatin1String(CliMessages::toolName) + QLatin1Char(' ') + AppConfig::version();
}

QCoro::Task<int> run(QStringList arguments) {
    // `value(0)` gives an empty string when no arguments were passed, which leads to "no command
    // given".
    const QString command = arguments.value(0);
    const auto asksForHelp = [&arguments]() {
        // Looks at every argument, so "launch . web --help" prints the launch synopsis instead of
        // launching.
        return arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"));
    };
    if (command.isEmpty()) {
        CliMessages::printError(QStringLiteral("no command given"));
        printLine(stderr, usage());
        co_return exitUsage;
    }
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        printLine(stdout, usage());
        co_return exitSuccess;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        printLine(stdout, version());
        co_return exitSuccess;
    }

    // Whatever `HistoryCommands::handles` accepts is run there, before any of the commands below
    // is considered.
    if (HistoryCommands::handles(arguments)) {
        co_return co_await HistoryCommands::run(arguments);
    }
    if (command == QLatin1String("launch")) {
        if (asksForHelp()) {
            printLine(stdout, QStringLiteral("Usage: ") + launchUsage);
            co_return exitSuccess;
        }
        LaunchOptions options;
        // Needs the command, a folder and a site name; everything after them must parse as option
        // pairs. "launch . web --team" fails here because --team has no value.
        if (arguments.size() < 3 || !parseLaunchOptions(arguments.mid(3), &options)) {
            co_return wrongUsage(QStringLiteral("launch takes a project folder and a site name"),
                                 launchUsage);
        }
        co_return co_await launch(arguments[1], arguments[2], options);
    }
    if (command == QLatin1String("bundle")) {
        if (asksForHelp()) {
            printLine(stdout, QStringLiteral("Usage: ") + bundleUsage);
            co_return exitSuccess;
        }
        if (arguments.size() != 2) {
            co_return wrongUsage(QStringLiteral("bundle takes one folder"), bundleUsage);
        }
        co_return co_await bundle(arguments[1]);
    }
    if (command == QLatin1String("request-key")) {
        if (asksForHelp()) {
            printLine(stdout, QStringLiteral("Usage: ") + requestKeyUsage);
            co_return exitSuccess;
        }
        // A service given only as spaces is rejected like a missing one.
        if (arguments.size() != 2 || arguments[1].trimmed().isEmpty()) {
            co_return wrongUsage(QStringLiteral("request-key takes one service domain"), requestKeyUsage);
        }
        co_return co_await requestKey(arguments[1]);
    }
    // Accepted only with exactly one folder; any other count falls to the unknown-command error.
    if (command == QLatin1String("--list-sites") && arguments.size() == 2) {
        co_return co_await listSites(arguments[1]);
    }
    CliMessages::printError(
        QStringLiteral("unknown command \"%1\" (see master-vorn-cli --help)").arg(command));
    co_return exitUsage;
}

// An unreadable project and an unknown site are both printed here and reported as no value, so
// callers only need to exit with failure.
QCoro::Task<std::optional<CliTarget>> readTarget(QString projectFolder, QString siteName) {
    std::optional<Project> project;
    try {
        auto reading = readProject(projectFolder);
        project = co_await std::move(reading);
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return std::nullopt;
    }
    const auto& sites = project->sites();
    // The first site whose name matches exactly (case-sensitive) is used.
    const auto site =
        std::find_if(sites.begin(), sites.end(), [&siteName](const Site& s) { return s.name == siteName; });
    if (site == sites.end()) {
        printError(Exception(QStringLiteral("No launch target named \"%1\" in %2")
                                 .arg(siteName, ProjectService::packageJsonPath(project->path())))
                       .displayText());
        co_return std::nullopt;
    }
    co_return CliTarget{*project, *site};
}

bool parseLaunchOptions(const QStringList& options, LaunchOptions* into) {
    // Reads flag and value pairs. With ["--team", "T1", "--accept-host-key", "SHA256:x"], both
    // slots are filled and the result is true; an empty list is true as well.
    for (qsizetype i = 0; i < options.size(); i += 2) {
        const QString value = options.value(i + 1);
        // A missing value (`value` returns an empty string past the end) or a value that looks
        // like the next flag fails.
        if (value.isEmpty() || value.startsWith(QLatin1String("--"))) {
            return false;
        }
        std::optional<QString>* slot = options[i] == QLatin1String("--team") ? &into->teamId
                                       : options[i] == QLatin1String("--accept-host-key")
                                           ? &into->acceptedHostKey
                                           : nullptr;
        // Unknown flags fail, and so does a flag given twice, because its slot already holds a
        // value. Slots must therefore start empty.
        if (slot == nullptr || slot->has_value()) {
            return false;
        }
        *slot = value;
    }
    return true;
}

QCoro::Task<int> launch(QString projectFolder, QString siteName, LaunchOptions options,
                        std::optional<qint64> rollbackId) {
    auto reading = readTarget(std::move(projectFolder), std::move(siteName));
    const std::optional<CliTarget> target = co_await std::move(reading);
    if (!target) {
        co_return exitFailure;
    }
    // Point into `target`, which lives as long as this coroutine's frame, and so for every
    // connection made below.
    const Project* project = &target->project;
    const Site* site = &target->site;
    const QString key = Launcher::launchKey(project->path(), site->name);
    auto history = std::make_shared<LaunchHistory>();
    std::optional<LaunchHistoryEntry> source;
    // A rollback first needs the history entry for `rollbackId` under this launch key; without it
    // the command fails.
    if (rollbackId) {
        auto finding = HistoryCommands::rollbackSource(history, key, *rollbackId);
        source = co_await std::move(finding);
        if (!source) {
            co_return exitFailure;
        }
    }

    // Only the web publication protocol's services take an API key; the other kinds bring their own
    // credentials.
    const bool needsApiKey = PublishTarget::parse(site->service).needsApiKey();
    // The environment variable wins over a stored key. The stored key is looked up only when the
    // variable is empty or unset.
    QString apiKey = needsApiKey ? qEnvironmentVariable("MASTER_VORN_API_KEY") : QString();
    if (needsApiKey && apiKey.isEmpty()) {
        try {
            auto lookingUp = PreferencesService::instance().getApiKey(site->service);
            apiKey = (co_await std::move(lookingUp)).value_or(QString());
        } catch (...) {
            printError(currentErrorDisplayText());
            co_return exitFailure;
        }
    }
    // Reached when neither the environment nor the preferences gave a key.
    if (needsApiKey && apiKey.isEmpty()) {
        printError(QStringLiteral("No API key for %1: set MASTER_VORN_API_KEY, or store one with "
                                  "\"master-vorn-cli request-key %1\" or in the app's settings")
                       .arg(site->service));
        co_return exitFailure;
    }

    Launcher launcher;
    const QPointer<LaunchJob> job =
        source ? launcher.rollBack(*project, *site, QByteArray::fromHex(source->bundleHash.toLatin1()))
               : launcher.launch(*project, *site);
    TerminalInput input;
    // Ctrl-C, a closed terminal and a service manager's SIGTERM all end the launch the same way.
    TerminationSignals interrupts(nullptr, TerminationSignals::Repeated::delivered);
    StepPrinter printer(stdout, stderr);
    int interruptCount = 0;
    int endSignal = 0;
    // Counts signals. The first cancels the job and abandons terminal input, the second disposes
    // the launcher, and the third exits at once. `endSignal` keeps the first signal only: SIGINT
    // then SIGTERM exits with SIGINT's code.
    QObject::connect(&interrupts, &TerminationSignals::terminationRequested, &input, [&](int signalNumber) {
        printer.clearProgress();
        if (endSignal == 0) {
            endSignal = signalNumber;
        }
        switch (++interruptCount) {
        case 1:
            // The launch stops at its next check; a running build is left to finish, as in the app.
            printError(QStringLiteral("Cancelling the launch (Ctrl-C again to stop the build too)..."));
            // `job` is a QPointer and is null once the job has been destroyed.
            if (job) {
                job->cancel();
            }
            input.abandon();
            break;
        case 2:
            printError(QStringLiteral("Stopping the build..."));
            launcher.dispose();
            break;
        default:
            std::fflush(stdout);
            std::_Exit(exitCodeForSignal(endSignal));
        }
    });

    const std::optional<QString> givenTeam = options.teamId;
    TerminalInput* terminal = &input;
    QObject::connect(job, &LaunchJob::teamAsked, job, [givenTeam, terminal, job](TeamListResponse list) {
        // With --team, every team question is answered with that id and never prompts, even when
        // it is asked again.
        if (givenTeam) {
            job->answerTeam(TeamSelected{*givenTeam});
            return;
        }
        // The prompt runs as its own coroutine with `job` as context, so its answer is dropped if
        // the job goes away first.
        QCoro::connect(askForTeam(terminal, std::move(list)), job.data(),
                       [job](TeamSelectionResult answer) { job->answerTeam(std::move(answer)); });
    });
    // A host key the known hosts do not hold is trusted only when the command line names it; otherwise the
    // launch ends and says how to trust it.
    QObject::connect(
        job, &LaunchJob::hostKeyAsked, job,
        [accepted = options.acceptedHostKey, job, &printer](const QString& host, const QString& fingerprint) {
            // Without --accept-host-key, the optional is empty and never equals a fingerprint, so
            // an unknown host is refused.
            const bool trusted = accepted == fingerprint;
            if (!trusted) {
                printer.clearProgress();
                printError(
                    QStringLiteral("%1 is not a known server yet; its host key has the fingerprint %2. "
                                   "If that is the server's key, run again with --accept-host-key %2")
                        .arg(host, fingerprint));
            }
            job->answerHostKey(trusted);
        });
    const LaunchRecorder recorder(history, key, site->domain, source);
    // Steps pass through the recorder's wrapper on their way to the printer.
    QObject::connect(job, &LaunchJob::stepChanged, job,
                     recorder.follow([&printer](LaunchStep step) { printer.print(step); }));
    QObject::connect(job, &LaunchJob::figuresCollected, job, recorder.collect());
    QObject::connect(job, &LaunchJob::buildOutput, job,
                     [&printer](const QString& line) { printer.printBuildLine(line); });
    // The awaitable is taken before `start()`, so it exists before the job can produce a result.
    auto launching = job->result();
    job->start(apiKey);
    const LaunchResult result = co_await std::move(launching);
    printer.clearProgress();
    // Cancelled failures are left out of the history; successes and other failures are recorded.
    if (result.success || !result.cancelled) {
        auto recording = recorder.record(result.success);
        co_await std::move(recording);
    }
    HistoryCommands::printNotice(*history);
    // Any interrupt decides the exit code, even when the launch went on to succeed.
    if (interruptCount > 0) {
        co_return exitCodeForSignal(endSignal);
    }
    if (!result.success) {
        printError(QStringLiteral("launch failed"));
        co_return exitFailure;
    }
    CliMessages::printOut(
        (source ? QStringLiteral("Roll back succeeded: %1") : QStringLiteral("Launch succeeded: %1"))
            .arg(site->domain));
    co_return exitSuccess;
}

// Prints one site name per line. Read failures print nothing and only set the exit code.
QCoro::Task<int> listSites(QString projectFolder) {
    try {
        auto reading = readProject(projectFolder);
        const Project project = co_await std::move(reading);
        for (const Site& site : project.sites()) {
            CliMessages::printOut(site.name);
        }
        co_return exitSuccess;
    } catch (...) {
        co_return exitFailure;
    }
}

QCoro::Task<int> bundle(QString folder) {
    try {
        // A path that is not a folder is thrown like a listing failure, so it reaches the same
        // error printing as bundling errors.
        if (!QFileInfo(folder).isDir()) {
            throw FileSystemException(
                QStringLiteral("Directory listing failed, path = '%1' (not a folder)").arg(folder));
        }
        auto bundling = BundleBuilder::createBundle(QFileInfo(folder).absoluteFilePath());
        const BundleBuilder::Bundle result = co_await std::move(bundling);
        printLine(stdout, QStringLiteral("Bundle hash: ") + BundleBuilder::hashText(result.hash));
        printLine(stdout, QStringLiteral("Files: %1").arg(result.fileCount));
        printLine(stdout, QStringLiteral("Distinct parts: %1").arg(result.parts.size()));
        printLine(stdout, QStringLiteral("Total bytes: %1").arg(result.totalBytes));
        co_return exitSuccess;
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return exitFailure;
    }
}

QCoro::Task<int> requestKey(QString service) {
    KeyRequestService keyRequests;
    TerminalInput input;
    TerminationSignals interrupts(nullptr, TerminationSignals::Repeated::delivered);
    int endSignal = 0;
    QObject::connect(&interrupts, &TerminationSignals::terminationRequested, &interrupts,
                     [&](int signalNumber) {
                         // A second signal exits at once, with the exit code of the first.
                         if (endSignal != 0) {
                             std::_Exit(exitCodeForSignal(endSignal));
                         }
                         endSignal = signalNumber;
                         input.abandon();
                         // Everything stops now, the key request too: nobody is left to take its answer.
                         keyRequests.dispose();
                     });

    CliMessages::printOut(QStringLiteral("Requesting an API key from %1...").arg(service));
    KeyRequestService::ApprovalCallback onApprovalUrl = [](const QString& approvalUrl,
                                                           const QString& requestId) {
        // Shown in the form the browser is given: percent-encoded, the host in its ASCII form, so neither a
        // direction override nor a look-alike letter can make the printed address differ from the visited
        // one.
        const QUrl url(approvalUrl);
        if (DesktopBrowser::open(url)) {
            CliMessages::printOut(QStringLiteral(
                "Opening your browser to approve the key request. If it does not open, visit:"));
        } else {
            // On a desktop that lacks the opener, say what to install so that the next time it opens itself.
            if (const std::optional<QString> missing = DesktopOpeners::missingBrowserOpener();
                missing && DesktopBrowser::hasDesktop()) {
                CliMessages::printOut(*missing);
            }
            CliMessages::printOut(
                QStringLiteral("Open this address in a browser to approve the key request:"));
        }
        CliMessages::printOut(QStringLiteral("  ") + url.toString(QUrl::FullyEncoded));
        // The request id is printed only when the service supplied one.
        if (!requestId.isEmpty()) {
            CliMessages::printOut(QStringLiteral("Request ID: ") + requestId);
        }
        CliMessages::printOut(QStringLiteral("Waiting for approval... (Ctrl-C to cancel)"));
    };

    std::optional<QString> key;
    QString failure;
    try {
        auto requesting = keyRequests.requestAndAwaitKey(std::move(onApprovalUrl), service);
        key = co_await std::move(requesting);
    } catch (...) {
        // The exception's text is kept and printed below only if no signal ended the request.
        failure = currentErrorDisplayText();
    }
    // Checked first, so a cancelled request reports the signal whether it ended in an exception or
    // not.
    if (endSignal != 0) {
        printError(QStringLiteral("key request cancelled"));
        co_return exitCodeForSignal(endSignal);
    }
    if (!key) {
        printError(failure);
        co_return exitFailure;
    }
    // An empty key is refused before anything is stored.
    if (key->isEmpty()) {
        printError(QStringLiteral("the service answered with an empty key"));
        co_return exitFailure;
    }
    const int stored = co_await storeKey(service, *key, &input);
    // A signal during storing abandons the prompt in `storeKey`; the signal's exit code then
    // replaces the one `storeKey` returned.
    co_return endSignal != 0 ? exitCodeForSignal(endSignal) : stored;
}

} // namespace CliCommands
