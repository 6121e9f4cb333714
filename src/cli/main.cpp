// master-vorn-cli: publishes a project from scripts and CI with the same services as the app, and gets API
// keys through the browser.

#include "base/app_config.h"
#include "cli/commands.h"
#include "cli/messages.h"
#include "net/network_utils.h"
#include "services/preferences_service.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

QCoro::Task<> runAndExit(QStringList arguments) {
    const int code = co_await CliCommands::run(std::move(arguments));
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // The same names as the app, so the API keys stored by the app are found.
    QCoreApplication::setApplicationName(QStringLiteral("master-vorn"));
    QCoreApplication::setOrganizationName(QStringLiteral("MasterVorn"));

    if (const QString error = AppConfig::installExtraCaCertificates(); !error.isEmpty()) {
        CliMessages::printError(error);
        return CliCommands::exitFailure;
    }
    NetworkUtils::useSystemProxies();
    PreferencesService::instance().initialize();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTimer::singleShot(0, &application, [arguments]() { runAndExit(arguments); });
    return QCoreApplication::exec();
}
