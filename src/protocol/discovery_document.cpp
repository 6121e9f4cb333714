/*
 * Reads a hosting service's discovery document. The body is turned into text according to its
 * content type and parsed as JSON. `read` checks that the protocol list is non-empty and names the
 * supported version, and that "url" is a non-empty string; it returns both in a `DiscoveryResult`.
 * `readLoosely` checks nothing beyond decoding and returns whatever fields
 * `WebPublicationProtocol::fromJson` finds. Both paths share `decode` and `protocolList`.
 */
#include "protocol/discovery_document.h"

#include "utils/errors.h"
#include "net/http_text.h"

namespace {

constexpr auto supportedProtocol = "tarv/0";

// "protocols" as texts: text items unchanged, any other item in its JSON form.
QStringList protocolList(const Json& document) {
    QStringList protocols;
    // A missing "protocols" field, or one that is not an array, yields an empty list rather than
    // an error.
    if (const auto it = document.find("protocols"); it != document.end() && it->is_array()) {
        for (const Json& item : *it) {
            // For example, `["tarv/0", 1, {"a":2}]` becomes "tarv/0", "1" and `{"a":2}`: strings
            // lose their quotes, and other values keep their JSON text.
            protocols.append(item.is_string() ? JsonUtils::toQString(item.get<std::string>())
                                              : JsonUtils::toQString(item.dump()));
        }
    }
    return protocols;
}

Json decode(const QByteArray& body, const QString& contentType) {
    return JsonUtils::decodeJson(HttpText::decode(body, contentType));
}

} // namespace

WebPublicationProtocol WebPublicationProtocol::fromJson(const Json& document) {
    WebPublicationProtocol protocol;
    protocol.protocols = protocolList(document);
    protocol.url = JsonUtils::optionalString(document, "url");
    protocol.apiKeyManagementUrl =
        JsonUtils::optionalString(document, "apiKeyManagementUrl").value_or(QString());
    return protocol;
}

namespace DiscoveryDocument {

DiscoveryResult read(const QByteArray& body, const QString& contentType) {
    Json document;
    // Only decoding errors get the discovery prefix; errors of other types pass through unchanged.
    try {
        document = decode(body, contentType);
    } catch (const VornError& error) {
        throw Exception(QStringLiteral("Failed to parse protocol discovery response: ") +
                        error.displayText());
    }
    const QStringList protocols = protocolList(document);
    // The checks run in this order, so a document without protocols is reported for that even when
    // its "url" is also missing.
    if (protocols.isEmpty()) {
        throw Exception(QStringLiteral("Protocols field missing or empty in discovery response"));
    }
    // Matches whole entries only: `["tarv/0", "other"]` passes, while `["tarv/1"]` is rejected,
    // and the message lists every entry found.
    if (!protocols.contains(QLatin1String(supportedProtocol))) {
        throw Exception(QStringLiteral("Unknown protocols: ") + protocols.join(QStringLiteral(", ")) +
                        QStringLiteral(". Expected ") + QLatin1String(supportedProtocol));
    }
    const std::optional<QString> baseUrl = JsonUtils::optionalString(document, "url");
    // An empty string is rejected just like a missing field.
    if (!baseUrl || baseUrl->isEmpty()) {
        throw Exception(QStringLiteral("URL field missing or empty in discovery response"));
    }
    return DiscoveryResult{*baseUrl, protocols};
}

WebPublicationProtocol readLoosely(const QByteArray& body, const QString& contentType) {
    // Nothing is checked here: a missing "url" stays empty, and an empty protocol list is
    // accepted.
    return WebPublicationProtocol::fromJson(decode(body, contentType));
}

} // namespace DiscoveryDocument
