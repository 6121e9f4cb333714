#include "utils/json_utils.h"

#include "utils/errors.h"

namespace JsonUtils {

Json decodeJson(const QByteArray& utf8) {
    Json decoded;
    try {
        decoded = Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::parse_error& error) {
        // The decoder's explanation of where and why, without its own tag ("[json.exception.parse_error.101]
        // ").
        QString explanation = QString::fromUtf8(error.what());
        if (explanation.startsWith(QLatin1Char('['))) {
            const qsizetype tagEnd = explanation.indexOf(QLatin1String("] "));
            if (tagEnd > 0) {
                explanation.remove(0, tagEnd + 2);
            }
        }
        throw FormatException(explanation);
    }
    if (!decoded.is_object()) {
        throw TypeError(QStringLiteral("Expected a JSON object but found %1").arg(typeName(decoded)));
    }
    return decoded;
}

Json decodeJson(const QString& text) {
    return decodeJson(text.toUtf8());
}

QString encodeJson(const Json& map) {
    // Invalid UTF-8 cannot come from decoded text; replacing keeps a write from failing on it anyway.
    return QString::fromStdString(map.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString typeName(const Json& value) {
    return QString::fromUtf8(value.type_name());
}

std::optional<QString> optionalString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'string' (member \"%2\")")
                            .arg(typeName(*it), QString::fromUtf8(key)));
    }
    return toQString(it->get<std::string>());
}

const Json* optionalObject(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!it->is_object()) {
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'object' (member \"%2\")")
                            .arg(typeName(*it), QString::fromUtf8(key)));
    }
    return &*it;
}

} // namespace JsonUtils
