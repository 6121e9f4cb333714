#include "utils/json_utils.h"

#include "utils/errors.h"

namespace JsonUtils {

namespace {

// The library prefixes its messages with an internal tag ("[json.exception.parse_error.101] "); the
// explanation after it is what a person can use.
QString plainReason(const char* what) {
    const QString text = QString::fromUtf8(what);
    if (text.startsWith(QLatin1String("[json.exception."))) {
        const qsizetype end = text.indexOf(QLatin1String("] "));
        if (end > 0) {
            return text.mid(end + 2);
        }
    }
    return text;
}

} // namespace

Json parseJson(const QByteArray& utf8) {
    // The depth is measured in one pass over the text before parsing, so a deep document is refused before
    // anything is built. (The parser's callback could check it too, but with a callback the parser scans a
    // container again at each member's end, which makes a long array of objects quadratic.)
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : utf8) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxJsonDepth) {
                throw JsonFormatException(QStringLiteral("nested deeper than %1 levels").arg(maxJsonDepth));
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception& error) {
        throw JsonFormatException(plainReason(error.what()));
    }
}

Json decodeJson(const QByteArray& utf8) {
    Json decoded = parseJson(utf8);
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
