// master-vorn-cli: publishes a project from scripts and CI with the same services as the app.

#include "app/app_config.h"
#include "cli/commands.h"
#include "cli/step_printer.h"
#include "services/preferences_service.h"
#include "utils/errors.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

QCoro::Task<> run(QStringList arguments) {
    int code = CliCommands::exitUsage;
    const QString command = arguments.value(0);
    if (command == QLatin1String("bundle") && arguments.size() == 2) {
        auto bundling = CliCommands::bundle(arguments[1]);
        code = co_await std::move(bundling);
    } else if (command == QLatin1String("launch") && (arguments.size() == 3 || arguments.size() == 5)) {
        std::optional<QString> team;
        bool valid = true;
        if (arguments.size() == 5) {
            valid = arguments[3] == QLatin1String("--team") && !arguments[4].isEmpty();
            team = arguments[4];
        }
        if (valid) {
            auto launching = CliCommands::launch(arguments[1], arguments[2], team);
            code = co_await std::move(launching);
        } else {
            printLine(stderr, CliCommands::usage());
        }
    } else {
        printLine(stderr, CliCommands::usage());
    }
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // The same names as the app, so the API keys stored by the app are found.
    QCoreApplication::setApplicationName(QStringLiteral("master-vorn"));
    QCoreApplication::setOrganizationName(QStringLiteral("MasterVorn"));

    if (const QString error = AppConfig::installExtraCaCertificates(); !error.isEmpty()) {
        printLine(stderr, Exception(error).displayText());
        return CliCommands::exitFailure;
    }
    PreferencesService::instance().initialize();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTimer::singleShot(0, &application, [arguments]() { run(arguments); });
    return QCoreApplication::exec();
}
