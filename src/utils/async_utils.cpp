#include "utils/async_utils.h"

#include "utils/errors.h"
#include "utils/logging.h"

namespace AsyncUtils {

namespace {

QCoro::Task<> awaitAndLog(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcAsync).noquote() << what << "failed:" << currentErrorDisplayText();
    }
}

} // namespace

void startUnawaited(QCoro::Task<> task, QString what) {
    // The returned task may go: a coroutine whose task is destroyed before it ends frees itself when it ends.
    auto watching = awaitAndLog(std::move(task), std::move(what));
    Q_UNUSED(watching)
}

} // namespace AsyncUtils
