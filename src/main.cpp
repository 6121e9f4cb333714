#include "app/app_command_line.h"
#include "app/main_app.h"
#include "base/app_config.h"
#include "base/theme.h"
#include "platform/termination_signals.h"
#include "services/preferences_service.h"
#include "net/network_utils.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QStandardPaths>
#include <QStyleFactory>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

// The desktop facilities the app relies on; a failing one is reported on the console and skipped.
void registerFacility(const char* name, const std::function<void()>& registration) {
    try {
        registration();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Failed to register %s: %s\n", name, error.what());
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> code = AppCommandLine::answer(argc, argv)) {
        return *code;
    }
    QApplication application(argc, argv);
    // The name files the preferences and the data folder, shared with master-vorn-cli; the desktop file's id
    // is a name of its own.
    QApplication::setApplicationName(QStringLiteral("master-vorn"));
    QApplication::setOrganizationName(QStringLiteral("MasterVorn"));
    QApplication::setApplicationDisplayName(QString::fromUtf8(AppConfig::appTitle));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("io.github.mastervorn.MasterVorn"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // One look on every desktop: the theme's colours on Qt's own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    registerFacility("the application-data path lookup", [] {
        if (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).isEmpty()) {
            throw std::runtime_error("no per-user application data folder");
        }
    });
    registerFacility("the trusted certificates", [] {
        if (const QString error = AppConfig::installExtraCaCertificates(); !error.isEmpty()) {
            throw std::runtime_error(error.toStdString());
        }
    });
    NetworkUtils::useSystemProxies();
    Theme::applyToApplication();

    PreferencesService::instance().initialize();

    MainApp app;
    QObject::connect(&app, &MainApp::windowDestroyed, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    // Logout, a service manager or Ctrl-C in a terminal end the app the way its close button does: the hub
    // stops every task it started before the process goes.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &MainApp::onWindowClose,
                     Qt::QueuedConnection);
    app.run();
    return QApplication::exec();
}
