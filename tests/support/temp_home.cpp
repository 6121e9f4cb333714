/*
 * Saves the environment variables it redirects, points them and the native QSettings user path
 * into the temporary folder, and resets the preferences store; the destructor restores the
 * variables and resets the store again. Helpers make folders and files under the home, run the
 * event loop until a condition holds, and read whole files.
 */
#include "support/temp_home.h"

#include "services/preferences_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QUuid>

TempHome::TempHome()
    : m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldHome(qgetenv("HOME"))
    , m_oldCredentialService(qgetenv("MASTER_VORN_CREDENTIAL_SERVICE")) {
    qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("data")).toUtf8());
    qputenv("HOME", m_dir.path().toUtf8());
    // A fresh UUID gives each TempHome its own credential service name, so runs side by side never
    // share one.
    qputenv("MASTER_VORN_CREDENTIAL_SERVICE",
            "Master Vorn tests " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QDir(m_dir.path()).filePath(QStringLiteral("config")));
    // This comes after the variables and settings path change, so the reset happens with the new
    // locations in place.
    PreferencesService::instance().resetStore();
}

TempHome::~TempHome() {
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("HOME", m_oldHome);
    // An empty saved value leads to removing the credential variable, not to setting it empty.
    if (m_oldCredentialService.isEmpty()) {
        qunsetenv("MASTER_VORN_CREDENTIAL_SERVICE");
    } else {
        qputenv("MASTER_VORN_CREDENTIAL_SERVICE", m_oldCredentialService);
    }
    PreferencesService::instance().resetStore();
}

QString TempHome::makeDir(const QString& relative) const {
    const QString path = QDir(m_dir.path()).filePath(relative);
    QDir().mkpath(path);
    return path;
}

QString TempHome::writeFile(const QString& relative, const QByteArray& content) const {
    const QString path = QDir(m_dir.path()).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
    return path;
}

// The condition is checked before the deadline, so one that already holds returns true even with a
// zero timeout. Each round processes events for up to 20 ms, then sleeps 1 ms.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// A missing or unreadable file gives the same empty array as an empty file.
QByteArray readFileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
