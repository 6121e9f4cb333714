/*
 * Each built-in setting comes from its environment variable when that variable is set and not
 * empty, else from a built-in default. Nothing is cached, so every call reads the environment
 * again. The admin URL and the service URL are built from the default service domain, so
 * overriding that domain moves the admin URL too, unless the admin URL has its own override.
 * installExtraCaCertificates() is the only function here with an effect: it adds PEM certificates
 * from a configured file to the process's default TLS configuration.
 */
#include "base/app_config.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtGlobal>

namespace AppConfig {

namespace {

QString setting(const char* variable, const QString& builtIn) {
    const QString value = qEnvironmentVariable(variable);
    // An empty value counts as unset, so a variable set to nothing cannot blank out a setting.
    return value.isEmpty() ? builtIn : value;
}

} // namespace

QString version() {
    // The last space-separated word of the title: for "Master Vorn 0.0.3" that is "0.0.3".
    return QString::fromUtf8(appTitle).section(QLatin1Char(' '), -1);
}

QString defaultServiceDomain() {
    return setting("MASTER_VORN_DEFAULT_SERVICE", QStringLiteral("publish.example"));
}

QString defaultServiceUrl() {
    return QStringLiteral("https://") + defaultServiceDomain();
}

QString adminUrl() {
    return setting("MASTER_VORN_ADMIN_URL",
                   QStringLiteral("https://") + defaultServiceDomain() + QStringLiteral("/account"));
}

QString bunReleaseHost() {
    return setting("MASTER_VORN_BUN_RELEASE_HOST", QStringLiteral("https://github.com"));
}

QString bunSha256() {
#if defined(Q_OS_WIN)
    const QString builtIn =
        QStringLiteral("5e73b4eba0cc09085df141e1167609b100570f1a0d538d87f9b9c0da54af58d6");
#elif defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
    const QString builtIn =
        QStringLiteral("0cb56a4484bd7764a3eef9b9e67ab457840981287b46794974d1e6612cbf6709");
#else
    // No published checksum is built in for this platform: the download is refused unless one is configured.
    const QString builtIn;
#endif
    // Lower-cased, so the result is lower-case hex whether the override was written in upper or
    // lower case.
    return setting("MASTER_VORN_BUN_SHA256", builtIn).toLower();
}

QString previewPackage() {
    return setting("MASTER_VORN_PREVIEW_PACKAGE", QStringLiteral("vite"));
}

QString credentialStoreService() {
    return setting("MASTER_VORN_CREDENTIAL_SERVICE", QStringLiteral("Master Vorn"));
}

QString extraCaCertificatesFile() {
    return qEnvironmentVariable("MASTER_VORN_CA_CERTS");
}

QString installExtraCaCertificates() {
    const QString file = extraCaCertificatesFile();
    if (file.isEmpty()) {
        return {};
    }
    // Reads every PEM certificate in the file; a file that cannot be read or holds no PEM block
    // gives an empty list.
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty()) {
        return QStringLiteral("No certificates could be read from %1").arg(file);
    }
    // Changes the process-wide default configuration, which TLS connections set up afterwards
    // start from.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

} // namespace AppConfig
