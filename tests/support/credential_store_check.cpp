/*
 * Checks, in order, that a session bus address is set and that the credential store's probe
 * answers true within 15 s. When either check fails it returns a failure that says how to run the
 * tests.
 */
#include "support/credential_store_check.h"

#include "services/credential_store.h"
#include "support/temp_home.h"

#include <memory>

namespace {

const char* const howToRun = "run the tests through scripts/test, or one test program as "
                             "`scripts/with-keyring <test program>`";

} // namespace

::testing::AssertionResult credentialStoreReady() {
    // Without a bus address the probe is not started at all.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return ::testing::AssertionFailure() << "No D-Bus session bus, so no credential store: " << howToRun;
    }
    struct Answer {
        bool done = false;
        bool available = false;
    };
    // The answer sits behind a shared pointer so that the coroutine and the wait's predicate both
    // see it, and it stays alive if the probe finishes only after this function has returned.
    const auto answer = std::make_shared<Answer>();
    auto probing = [](std::shared_ptr<Answer> into) -> QCoro::Task<> {
        into->available = co_await CredentialStore::probe();
        into->done = true;
    };
    // The task is kept in `running` for the whole wait, and the predicate sees `done` once the
    // probe's co_await has returned.
    auto running = probing(answer);
    if (!waitUntil([answer]() { return answer->done; }, 15000)) {
        return ::testing::AssertionFailure()
               << "The credential store did not answer within 15 s: " << howToRun;
    }
    if (!answer->available) {
        return ::testing::AssertionFailure() << "No Secret Service answers on the session bus: " << howToRun;
    }
    return ::testing::AssertionSuccess();
}
