#pragma once

#include <QByteArray>
#include <QString>

namespace HttpText {

// An HTTP body decoded as text: the charset its Content-Type names, UTF-8 for a JSON media type without
// one, Latin-1 otherwise.
[[nodiscard]] QString decode(const QByteArray& body, const QString& contentType);

} // namespace HttpText
