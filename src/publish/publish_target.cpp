#include "publish/publish_target.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

using Kind = PublishTarget::Kind;

bool hasScheme(const QString& text, QLatin1String scheme) {
    return text.startsWith(scheme, Qt::CaseInsensitive);
}

// Reads the settings of the query that `allowed` names; anything else is a mistake worth saying.
QString readSettings(const QUrl& url, const QStringList& allowed, QUrlQuery* query) {
    *query = QUrlQuery(url);
    for (const auto& [key, value] : query->queryItems(QUrl::FullyDecoded)) {
        Q_UNUSED(value);
        if (!allowed.contains(key)) {
            return QStringLiteral("Unknown setting \"%1\" in %2 (known: %3)")
                .arg(key, url.toDisplayString(QUrl::RemoveQuery), allowed.join(QStringLiteral(", ")));
        }
    }
    return {};
}

QString readKeep(const QUrlQuery& query, int* keep) {
    if (!query.hasQueryItem(QStringLiteral("keep"))) {
        return {};
    }
    bool ok = false;
    const int value = query.queryItemValue(QStringLiteral("keep")).toInt(&ok);
    if (!ok || value < 1 || value > PublishTarget::maxKeep) {
        return QStringLiteral("keep must be a number of releases from 1 to %1").arg(PublishTarget::maxKeep);
    }
    *keep = value;
    return {};
}

// A password written into package.json would be kept in the clear and shared with the project.
QString refuseSecrets(const QUrl& url, const QString& where) {
    if (!url.password().isEmpty()) {
        return QStringLiteral("A password does not belong in the address: %1").arg(where);
    }
    return {};
}

PublishTarget serverTarget(const QString& text) {
    PublishTarget target;
    target.kind = Kind::server;
    const QUrl url(text, QUrl::StrictMode);
    QUrlQuery query;
    if (!url.isValid() || url.host().isEmpty()) {
        // Not echoed: the text may hold a password.
        target.error = QStringLiteral("Not a server address (write sftp://user@host/absolute/path)");
    } else if (const QString secret = refuseSecrets(
                   url, QStringLiteral("the server is reached with your SSH agent or key files"));
               !secret.isEmpty()) {
        target.error = secret;
    } else if (url.path().size() < 2 || !url.path().startsWith(QLatin1Char('/'))) {
        target.error =
            QStringLiteral("A server target needs the absolute path of its folder: sftp://%1/var/www/site")
                .arg(url.host());
    } else if (const QString wrong = readSettings(url, {QStringLiteral("keep")}, &query); !wrong.isEmpty()) {
        target.error = wrong;
    } else {
        target.error = readKeep(query, &target.keep);
    }
    target.user = url.userName();
    target.host = url.host();
    target.port = url.port(22);
    target.path = url.path();
    return target;
}

PublishTarget folderTarget(const QString& text) {
    PublishTarget target;
    target.kind = Kind::folder;
    const QUrl url(text, QUrl::StrictMode);
    QUrlQuery query;
    target.path = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
#ifndef Q_OS_WIN
    if (!url.host().isEmpty()) {
        target.path.clear(); // file://name/... is a share only on Windows; here it is a relative path mistyped
    }
#endif
    if (!url.isValid() || !url.isLocalFile() || !QDir::isAbsolutePath(target.path) ||
        QDir(target.path).isRoot()) {
        target.error = QStringLiteral("Not a folder address: %1 (write file:///absolute/path)").arg(text);
    } else if (const QString wrong = readSettings(url, {QStringLiteral("keep")}, &query); !wrong.isEmpty()) {
        target.error = wrong;
    } else {
        target.error = readKeep(query, &target.keep);
    }
    return target;
}

// Bucket names as S3 allows them today: 3 to 63 lower-case letters, digits, dots and hyphens, beginning
// and ending with a letter or digit.
bool validBucket(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$"));
    return pattern.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

PublishTarget bucketTarget(const QString& text) {
    PublishTarget target;
    target.kind = Kind::bucket;
    // The bucket is read from the text itself: a URL host would be lower-cased and loosely checked.
    const QString rest = text.mid(5); // after "s3://"
    const qsizetype queryAt = rest.indexOf(QLatin1Char('?'));
    const QString location = queryAt < 0 ? rest : rest.left(queryAt);
    const qsizetype slash = location.indexOf(QLatin1Char('/'));
    target.bucket = slash < 0 ? location : location.left(slash);
    QString prefix = slash < 0 ? QString() : QUrl::fromPercentEncoding(location.mid(slash + 1).toUtf8());
    while (prefix.startsWith(QLatin1Char('/'))) {
        prefix.remove(0, 1);
    }
    if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    target.prefix = prefix;
    const QString keysElsewhere =
        QStringLiteral("A key does not belong in the address: keys come from the environment, "
                       "~/.aws/credentials or the settings");
    if (target.bucket.contains(QLatin1Char('@'))) {
        target.error = keysElsewhere; // not echoed: the text holds a key
        return target;
    }
    if (!validBucket(target.bucket)) {
        target.error =
            QStringLiteral("Not a bucket name: \"%1\" (3 to 63 lower-case letters, digits, dots and "
                           "hyphens)")
                .arg(target.bucket);
        return target;
    }
    const QUrl url(text, QUrl::TolerantMode);
    QUrlQuery query;
    if (const QString wrong = readSettings(
            url, {QStringLiteral("endpoint"), QStringLiteral("region"), QStringLiteral("path-style")},
            &query);
        !wrong.isEmpty()) {
        target.error = wrong;
        return target;
    }
    target.region = query.queryItemValue(QStringLiteral("region"), QUrl::FullyDecoded);
    if (target.region.isEmpty()) {
        target.region = QStringLiteral("us-east-1");
    }
    const QString endpoint = query.queryItemValue(QStringLiteral("endpoint"), QUrl::FullyDecoded);
    if (endpoint.isEmpty()) {
        target.endpoint = QUrl(QStringLiteral("https://s3.%1.amazonaws.com").arg(target.region));
    } else {
        const QUrl given(endpoint, QUrl::StrictMode);
        const bool web = given.scheme() == QLatin1String("https") || given.scheme() == QLatin1String("http");
        if (!given.isValid() || !web || given.host().isEmpty() || (given.path().size() > 1) ||
            given.hasQuery() || !given.userInfo().isEmpty()) {
            target.error =
                QStringLiteral("The endpoint must be an address such as https://host:port: %1").arg(endpoint);
            return target;
        }
        target.endpoint = given.adjusted(QUrl::RemovePath);
    }
    const QString style = query.queryItemValue(QStringLiteral("path-style"));
    if (!style.isEmpty() && style != QLatin1String("1") && style != QLatin1String("0")) {
        target.error = QStringLiteral("path-style must be 1 or 0");
        return target;
    }
    // A bucket cannot be a host name where the endpoint is an address, nor, over TLS, where its name holds
    // dots (the store's certificate covers one level of names only).
    const bool address = !QHostAddress(target.endpoint.host()).isNull();
    const bool dotted =
        target.bucket.contains(QLatin1Char('.')) && target.endpoint.scheme() == QLatin1String("https");
    target.pathStyle = style == QLatin1String("1") || address || dotted;
    return target;
}

} // namespace

PublishTarget PublishTarget::parse(const QString& service) {
    const QString text = service.trimmed();
    if (hasScheme(text, QLatin1String("sftp://"))) {
        return serverTarget(text);
    }
    if (hasScheme(text, QLatin1String("s3://"))) {
        return bucketTarget(text);
    }
    if (hasScheme(text, QLatin1String("file://"))) {
        return folderTarget(text);
    }
    return {};
}

QUrl PublishTarget::objectUrl(const QString& relative) const {
    QUrl url = endpoint;
    const QString key = prefix + relative;
    if (pathStyle) {
        url.setPath(QLatin1Char('/') + bucket + (key.isEmpty() ? QString() : QLatin1Char('/') + key),
                    QUrl::DecodedMode);
    } else {
        url.setHost(bucket + QLatin1Char('.') + endpoint.host());
        url.setPath(QLatin1Char('/') + key, QUrl::DecodedMode);
    }
    return url;
}
