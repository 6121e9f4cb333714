#include "publish/object_headers.h"

#include <QHash>
#include <QRegularExpression>

namespace ObjectHeaders {

namespace {

QString extensionOf(const QString& path) {
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

bool isHtml(const QString& extension) {
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

} // namespace

QByteArray contentType(const QString& path) {
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("htm"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("webmanifest"), "application/manifest+json"},
        {QStringLiteral("xml"), "application/xml"},
        {QStringLiteral("rss"), "application/rss+xml"},
        {QStringLiteral("atom"), "application/atom+xml"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("md"), "text/markdown; charset=utf-8"},
        {QStringLiteral("csv"), "text/csv; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("avif"), "image/avif"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("otf"), "font/otf"},
        {QStringLiteral("wasm"), "application/wasm"},
        {QStringLiteral("pdf"), "application/pdf"},
        {QStringLiteral("zip"), "application/zip"},
        {QStringLiteral("gz"), "application/gzip"},
        {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("webm"), "video/webm"},
        {QStringLiteral("mp3"), "audio/mpeg"},
        {QStringLiteral("ogg"), "audio/ogg"},
        {QStringLiteral("wav"), "audio/wav"},
    };
    return types.value(extensionOf(path), QByteArrayLiteral("application/octet-stream"));
}

bool isHashedName(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral("[.-]([A-Za-z0-9_-]{8,})\\.[A-Za-z0-9]+$"));
    const QRegularExpressionMatch match = pattern.match(path.section(QLatin1Char('/'), -1));
    if (!match.hasMatch()) {
        return false;
    }
    const QString token = match.captured(1);
    const bool digit = token.contains(QRegularExpression(QStringLiteral("[0-9]")));
    const bool upper = token.contains(QRegularExpression(QStringLiteral("[A-Z]")));
    const bool lower = token.contains(QRegularExpression(QStringLiteral("[a-z]")));
    return (digit && (upper || lower)) || (upper && lower);
}

QByteArray cacheControl(const QString& path) {
    if (isHtml(extensionOf(path))) {
        return QByteArrayLiteral("no-cache");
    }
    if (isHashedName(path)) {
        return QByteArrayLiteral("public, max-age=31536000, immutable");
    }
    return QByteArrayLiteral("public, max-age=300");
}

} // namespace ObjectHeaders
