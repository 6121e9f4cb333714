#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// JSON that keeps the order of object members: package.json is rewritten with every member in place.
using Json = nlohmann::ordered_json;

namespace JsonUtils {

// Decodes text into a JSON object. Throws FormatException for text that is not JSON and TypeError when the
// top-level value is not an object.
[[nodiscard]] Json decodeJson(const QString& text);
[[nodiscard]] Json decodeJson(const QByteArray& utf8);

// Two spaces per level, one member per line, ": " between key and value, "{}" for an empty object,
// non-ASCII as is, no line feed after the closing brace: the form every package.json is written in.
[[nodiscard]] QString encodeJson(const Json& map);

// The JSON type name used in type error messages ("string", "number", ...).
[[nodiscard]] QString typeName(const Json& value);

// Typed member readers for decoded objects. A member that is absent (or null, for the optional readers) gives
// nullopt; a member of another type throws TypeError naming the member and both types.
[[nodiscard]] std::optional<QString> optionalString(const Json& object, const char* key);
[[nodiscard]] const Json* optionalObject(const Json& object, const char* key);

[[nodiscard]] inline QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}
[[nodiscard]] inline std::string toStd(const QString& text) {
    return text.toStdString();
}

} // namespace JsonUtils
