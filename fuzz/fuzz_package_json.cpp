// package.json as a person (or a broken tool) could leave it: read, turned into a project, written back in
// the two-space form and read again. Reading refuses what it cannot take with a message; writing back keeps
// every member, in order.

#include "fuzz_support.h"
#include "models/project.h"
#include "utils/errors.h"
#include "utils/json_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json decoded;
    try {
        decoded = JsonUtils::decodeJson(fuzzInput(data, size));
    } catch (const VornError& error) {
        FUZZ_CHECK(!error.displayText().contains(QLatin1String("json.exception")));
        return 0;
    }
    try {
        const Project project = Project::fromPackageJson(QStringLiteral("/fuzz/project"), decoded);
        FUZZ_CHECK(!project.name().isEmpty());
    } catch (const TypeError&) {
        // a member of the wrong type: the load fails with a message
    }
    // Rewriting: what the import and the configuration form write must read back as the same object.
    const QString text = JsonUtils::encodeJson(decoded);
    const Json again = JsonUtils::decodeJson(text);
    FUZZ_CHECK(again == decoded);
    FUZZ_CHECK(JsonUtils::encodeJson(again) == text);
    return 0;
}
