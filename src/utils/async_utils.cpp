#include "utils/async_utils.h"

#include "utils/errors.h"
#include "utils/logging.h"

#include <qcoro/qcorotask.h>

namespace AsyncUtils {

namespace {

// The failure's display text, once logged; nullopt when the task succeeded.
QCoro::Task<std::optional<QString>> awaitAndLog(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (...) {
        const QString text = currentErrorDisplayText();
        qCWarning(lcAsync).noquote() << what << "failed:" << text;
        co_return text;
    }
    co_return std::nullopt;
}

} // namespace

void startUnawaited(QCoro::Task<> task, QString what, QObject* context,
                    std::function<void(const QString&)> onFailure) {
    // The returned task may go: a coroutine whose task is destroyed before it ends frees itself when it ends.
    auto watching = awaitAndLog(std::move(task), std::move(what));
    if (context && onFailure) {
        // QCoro calls back only while `context` lives.
        QCoro::connect(std::move(watching), context,
                       [onFailure = std::move(onFailure)](const std::optional<QString>& failure) {
                           if (failure) {
                               onFailure(*failure);
                           }
                       });
    }
}

} // namespace AsyncUtils
