#pragma once

#include "protocol/discovery_document.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

// The metadata of hosting services, fetched once per service text and cached for the life of the process.
// No instances: everything is static.
class WebPublicationService {
public:
    WebPublicationService() = delete;

    // The cached record, or the service's document fetched with a 5-second limit (and at most a few MiB);
    // none on any failure (which is not cached, so the next call asks again).
    static QCoro::Task<std::optional<WebPublicationProtocol>> getProtocolMetadata(QString service);
    // The service's API key page; fails with "Service <service> does not support Master Vorn's protocol".
    static QCoro::Task<QString> getApiKeyManagementUrl(QString service);

    // The fetch's time limit (5 seconds); tests shorten it.
    static void setMetadataTimeout(std::chrono::milliseconds limit);
    [[nodiscard]] static std::chrono::milliseconds metadataTimeout();
};
