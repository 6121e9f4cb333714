#pragma once

#include <QString>
#include <nlohmann/json.hpp>

// JSON that keeps the order of object members: package.json is rewritten with every member in place.
using Json = nlohmann::ordered_json;

namespace JsonUtils {

// Containers nested deeper than this are refused while parsing. Ordered JSON values are copied and written
// recursively, so an unbounded depth would let a hand-edited file or a service's answer overflow the stack.
inline constexpr int maxJsonDepth = 256;

// Parses UTF-8 text as any JSON value. Everything the JSON library refuses (malformed text, a number out of
// range, invalid UTF-8) and nesting deeper than maxJsonDepth throws JsonFormatException with a plain reason
// (where and why, without the library's internal error tag).
[[nodiscard]] Json parseJson(const QByteArray& utf8);

// Decodes text into a JSON object: parseJson, then TypeError when the top-level value is not an object.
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
