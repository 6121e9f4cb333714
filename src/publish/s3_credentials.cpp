/*
 * Finds the keys that sign S3 requests and records where they came from, so a refusal can name
 * that place. fromEnvironment tries the two key variables first. Failing those, it reads the
 * profile named by AWS_PROFILE (else "default") from the shared credentials file, parsed by
 * readProfile. It returns none when neither place has keys, and throws when the profile exists but
 * lacks one of its two keys. fromStoredText reads keys kept in settings as "ID:SECRET[:TOKEN]".
 */
#include "publish/s3_credentials.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace S3Credentials {

namespace {

// The profile's entries in a credentials file: "[name]" sections of "key = value" lines, "#" and ";" starting
// comments. What the file holds of other profiles is not read.
QHash<QString, QString> readProfile(const QString& path, const QString& profile, bool* found) {
    // A file that cannot be opened gives no entries and found false. Entry names are lowercased
    // and values trimmed, and a repeated name keeps its last value, because insert replaces.
    QHash<QString, QString> entries;
    *found = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return entries;
    }
    bool inProfile = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Comment lines and blank lines are skipped in every section.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Section names are trimmed and compared case-sensitively: "[ work ]" matches profile
            // "work", but "[Work]" does not.
            inProfile = line.mid(1, line.size() - 2).trimmed() == profile;
            *found = *found || inProfile;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (inProfile && equals > 0) {
            // Only the first "=" splits the line, so a value may itself contain "=". Lines with no
            // name before "=" are ignored.
            entries.insert(line.left(equals).trimmed().toLower(), line.mid(equals + 1).trimmed());
        }
    }
    return entries;
}

} // namespace

std::optional<S3Keys> fromEnvironment(const QProcessEnvironment& environment, const QString& home) {
    const QString id = environment.value(QStringLiteral("AWS_ACCESS_KEY_ID"));
    const QString secret = environment.value(QStringLiteral("AWS_SECRET_ACCESS_KEY"));
    // Both variables must be set. With only one set, the search goes on to the file.
    if (!id.isEmpty() && !secret.isEmpty()) {
        return S3Keys{{id, secret, environment.value(QStringLiteral("AWS_SESSION_TOKEN"))},
                      QStringLiteral("AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY")};
    }
    QString path = environment.value(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"));
    if (path.isEmpty()) {
        path = QDir(home).filePath(QStringLiteral(".aws/credentials"));
    }
    QString profile = environment.value(QStringLiteral("AWS_PROFILE"));
    if (profile.isEmpty()) {
        profile = QStringLiteral("default");
    }
    bool found = false;
    const QHash<QString, QString> entries = readProfile(path, profile, &found);
    // Both a missing file and a file without this profile end here with none, and no error is
    // raised.
    if (!found) {
        return std::nullopt;
    }
    const QString source =
        QStringLiteral("the profile \"%1\" of %2").arg(profile, QDir::toNativeSeparators(path));
    const QString fileId = entries.value(QStringLiteral("aws_access_key_id"));
    const QString fileSecret = entries.value(QStringLiteral("aws_secret_access_key"));
    // The profile was found, so missing keys are an error for the caller and not "no keys".
    if (fileId.isEmpty() || fileSecret.isEmpty()) {
        throw Exception(QStringLiteral("%1 lacks aws_access_key_id or aws_secret_access_key").arg(source));
    }
    return S3Keys{{fileId, fileSecret, entries.value(QStringLiteral("aws_session_token"))}, source};
}

QString missingKeysText() {
    return QStringLiteral("No keys for the bucket: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, add a "
                          "profile to ~/.aws/credentials, or enter the keys in the settings as "
                          "ACCESS_KEY_ID:SECRET for the bucket's address");
}

std::optional<S3Keys> fromStoredText(const QString& text, const QString& service) {
    // "ID:SECRET" gives two parts and an empty token, while "ID:SECRET:TOKEN" gives three. More
    // colons, or an empty id or secret, give none. value(2) is empty when there is no third part.
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3 || parts[0].isEmpty() || parts[1].isEmpty()) {
        return std::nullopt;
    }
    return S3Keys{{parts[0], parts[1], parts.value(2)},
                  QStringLiteral("the keys kept in the settings for %1").arg(service)};
}

} // namespace S3Credentials
