/*
 * Chooses a decoding for a body from its Content-Type. The first charset parameter that
 * QStringDecoder knows decodes the body, with any surrounding quotes removed first. Otherwise JSON
 * types are read as UTF-8 and the rest as Latin-1.
 */
#include "net/http_text.h"

#include <QStringDecoder>
#include <QStringList>

namespace HttpText {

QString decode(const QByteArray& body, const QString& contentType) {
    const QStringList params = contentType.split(QLatin1Char(';'));
    const QString mediaType = params.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QString param = params[i].trimmed();
        if (param.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString charset = param.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) &&
                charset.endsWith(QLatin1Char('"'))) {
                charset = charset.mid(1, charset.size() - 2);
            }
            QStringDecoder decoder(charset.toLatin1().constData());
            // An unknown charset name does not stop the scan: a later charset parameter, then the
            // fallback below, can still apply.
            if (decoder.isValid()) {
                return decoder.decode(body);
            }
        }
    }
    const bool json =
        mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
    return json ? QString::fromUtf8(body) : QString::fromLatin1(body);
}

} // namespace HttpText
