#include "cli/commands.h"

#include "cli/step_printer.h"
#include "cli/terminal.h"
#include "protocol/bundle.h"
#include "services/launch_service.h"
#include "services/preferences_service.h"
#include "services/project_service.h"
#include "utils/errors.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace CliCommands {

namespace {

void printError(const QString& displayText) {
    printLine(stderr, displayText);
}

// Asks on the terminal which team to publish with.
QCoro::Task<TeamSelectionResult> askForTeam(TerminalInput* input, TeamListResponse list) {
    while (true) {
        printLine(stdout, QStringLiteral("This domain belongs to a team. Teams of your account:"));
        for (qsizetype i = 0; i < list.teams.size(); ++i) {
            const Team& team = list.teams[i];
            printLine(stdout, QStringLiteral("  %1) %2 (%3)").arg(i + 1).arg(team.displayName(), team.id));
        }
        if (list.teams.isEmpty()) {
            printLine(stdout, QStringLiteral("  (no teams)"));
        }
        printLine(stdout,
                  QStringLiteral("  r) Refresh   m) Manage teams at %1   c) Cancel").arg(list.adminUrl));
        std::fputs("Choose a team: ", stdout);
        std::fflush(stdout);
        auto reading = input->readLine();
        const std::optional<QString> line = co_await std::move(reading);
        if (!line) {
            std::fputc('\n', stdout);
            co_return TeamSelectionCancelled{};
        }
        const QString answer = line->trimmed();
        bool isNumber = false;
        const int number = answer.toInt(&isNumber);
        if (isNumber && number >= 1 && number <= list.teams.size()) {
            co_return TeamSelected{list.teams[number - 1].id};
        }
        if (answer.compare(QLatin1String("r"), Qt::CaseInsensitive) == 0) {
            co_return RefreshTeamList{};
        }
        if (answer.compare(QLatin1String("m"), Qt::CaseInsensitive) == 0) {
            co_return CreateNewTeam{};
        }
        if (answer.compare(QLatin1String("c"), Qt::CaseInsensitive) == 0) {
            co_return TeamSelectionCancelled{};
        }
        printLine(stdout, QStringLiteral("Please answer with a team's number, r, m or c."));
    }
}

} // namespace

QString usage() {
    return QStringLiteral("Usage:\n"
                          "  master-vorn-cli launch <project folder> <site name> [--team ID]\n"
                          "  master-vorn-cli bundle <folder>");
}

QCoro::Task<int> launch(QString projectFolder, QString siteName, std::optional<QString> teamId) {
    std::optional<Project> project;
    try {
        ProjectService projects;
        const QString folder = QFileInfo(projectFolder).absoluteFilePath();
        auto reading = projects.readPackageJson(folder);
        const Json packageJson = co_await std::move(reading);
        project = Project::fromPackageJson(folder, packageJson);
    } catch (...) {
        printError(currentErrorDisplayText());
        co_return exitFailure;
    }
    const auto& sites = project->sites();
    const auto site =
        std::find_if(sites.begin(), sites.end(), [&siteName](const Site& s) { return s.name == siteName; });
    if (site == sites.end()) {
        printError(Exception(QStringLiteral("No launch target named \"%1\" in %2")
                                 .arg(siteName, ProjectService::packageJsonPath(project->path())))
                       .displayText());
        co_return exitFailure;
    }

    QString apiKey = qEnvironmentVariable("MASTER_VORN_API_KEY");
    if (apiKey.isEmpty()) {
        auto lookingUp = PreferencesService::instance().getApiKey(site->service);
        apiKey = (co_await std::move(lookingUp)).value_or(QString());
    }
    if (apiKey.isEmpty()) {
        printError(
            Exception(QStringLiteral("No API key for %1: set MASTER_VORN_API_KEY or store a key in the "
                                     "app's settings")
                          .arg(site->service))
                .displayText());
        co_return exitFailure;
    }

    LaunchService service;
    TerminalInput input;
    InterruptWatcher interrupts;
    StepPrinter printer(stdout, stderr);
    const QString key = LaunchService::launchKey(project->path(), site->name);
    int interruptCount = 0;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &input, [&]() {
        printer.clearProgress();
        switch (++interruptCount) {
        case 1:
            // The launch stops at its next check; a running build is left to finish, as in the app.
            printError(QStringLiteral("Cancelling the launch (Ctrl-C again to stop the build too)..."));
            service.cancelLaunch(key);
            input.abandon();
            break;
        case 2:
            printError(QStringLiteral("Stopping the build..."));
            service.dispose();
            break;
        default:
            std::fflush(stdout);
            std::_Exit(exitInterrupted);
        }
    });

    const std::optional<QString> givenTeam = teamId;
    TerminalInput* terminal = &input;
    LaunchService::TeamSelectionCallback onTeamSelection =
        [givenTeam, terminal](TeamListResponse list) -> QCoro::Task<TeamSelectionResult> {
        if (givenTeam) {
            return [](QString team) -> QCoro::Task<TeamSelectionResult> {
                co_return TeamSelected{team};
            }(*givenTeam);
        }
        return askForTeam(terminal, std::move(list));
    };
    LaunchService::StepCallback onStepUpdate = [&printer](LaunchStep step) { printer.print(step); };

    auto launching = service.launch(apiKey, onStepUpdate, onTeamSelection, *project, project->path(), *site);
    const LaunchResult result = co_await std::move(launching);
    printer.clearProgress();
    if (interruptCount > 0) {
        co_return exitInterrupted;
    }
    if (!result.success) {
        printError(QStringLiteral("Launch failed"));
        co_return exitFailure;
    }
    printLine(stdout, QStringLiteral("Launch succeeded: %1").arg(site->domain));
    co_return exitSuccess;
}

QCoro::Task<int> bundle(QString folder) {
    try {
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

} // namespace CliCommands
