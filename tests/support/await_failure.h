#pragma once

#include "utils/errors.h"

#include <QString>
#include <qcoro/qcorotask.h>

// QCoro::waitFor never returns when the awaited task ends in an exception (its helper coroutine skips the
// event loop's quit). These wait for a task that is expected to fail and hand back the error's display text,
// or "(no error)".
namespace detail {
template <typename T> QCoro::Task<QString> catchFailure(QCoro::Task<T> task) {
    QString text = QStringLiteral("(no error)");
    try {
        co_await std::move(task);
    } catch (...) {
        text = currentErrorDisplayText();
    }
    co_return text;
}
} // namespace detail

template <typename T> QString awaitFailure(QCoro::Task<T> task) {
    return QCoro::waitFor(detail::catchFailure(std::move(task)));
}
