#pragma once

#include "utils/json_utils.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What discovery found: where the protocol operations live and which versions the service speaks.
struct DiscoveryResult {
    QString baseUrl;
    QStringList protocols;
};

// What a hosting service's discovery document says, read loosely (for the settings form).
struct WebPublicationProtocol {
    QStringList protocols;
    std::optional<QString> url;
    QString apiKeyManagementUrl;

    // "protocols": the array's items as text (non-text items in their JSON form), empty when absent or not an
    // array; "url" and "apiKeyManagementUrl" must be strings when present (TypeError otherwise).
    [[nodiscard]] static WebPublicationProtocol fromJson(const Json& document);
};

// A service's discovery document ("/.well-known/web-publication-protocol"), read from its body.
namespace DiscoveryDocument {

// A document is a few hundred bytes; more than this is not one.
inline constexpr qint64 maxBytes = qint64(4) * 1024 * 1024;

// The launch's strict reading. Throws Exception with "Failed to parse protocol discovery response: " + the
// decoding error's display text ("Invalid JSON format: ..." for bad or deeply nested JSON), "Protocols field
// missing or empty in discovery response", "Unknown protocols: ... Expected tarv/0" or "URL field missing or
// empty in discovery response"; TypeError for a "url" that is not a string.
[[nodiscard]] DiscoveryResult read(const QByteArray& body, const QString& contentType);

// The settings form's loose reading: the decoded object through WebPublicationProtocol::fromJson. Throws
// JsonFormatException or TypeError.
[[nodiscard]] WebPublicationProtocol readLoosely(const QByteArray& body, const QString& contentType);

} // namespace DiscoveryDocument
