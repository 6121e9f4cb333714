// A service's discovery document, read strictly (a launch) and loosely (the settings form). Every document
// either qualifies or is refused with one of our errors.

#include "fuzz_support.h"
#include "protocol/discovery_document.h"
#include "utils/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body = fuzzInput(data, size);
    const QString json = QStringLiteral("application/json");
    try {
        const DiscoveryResult result = DiscoveryDocument::read(body, json);
        FUZZ_CHECK(!result.baseUrl.isEmpty());
        FUZZ_CHECK(result.protocols.contains(QStringLiteral("tarv/0")));
    } catch (const VornError&) {
    }
    try {
        (void)DiscoveryDocument::readLoosely(body, QStringLiteral("text/plain; charset=utf-8"));
    } catch (const VornError&) {
    }
    return 0;
}
