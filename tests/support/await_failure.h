#pragma once

#include "support/pending_task.h"
#include "utils/errors.h"

#include <QString>

// Waits for a task that is expected to fail and hands back the error's display text, or "(no error)" when it
// succeeds: the one way the tests wait for a failure.
template <typename T> QString awaitFailure(QCoro::Task<T> task, int timeoutMs = 60000) {
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const std::exception& error) {
        return errorDisplayText(error);
    }
    return QStringLiteral("(no error)");
}
