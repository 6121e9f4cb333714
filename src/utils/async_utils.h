#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QString>
#include <QtConcurrent>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <type_traits>
#include <vector>

// Small shared helpers for the coroutine code: background work, one-shot answers, waiting.
//
// A rule for every coroutine here: never write a lambda inside a co_await expression
// (`co_await runInWorker([x] { ... })`). GCC 12 destroys such a closure twice, which corrupts whatever it
// captured. Bind the task first: `auto work = runInWorker([x] { ... }); co_await std::move(work);`. The same
// fault destroys a temporary twice when a co_await sits inside a braced initializer (`Body b{co_await t};`):
// await into a named variable first.
namespace AsyncUtils {

// Runs `work` on a worker thread and resumes the caller on the GUI thread with its result. An exception
// thrown by the work is rethrown to the caller unchanged (QFuture alone would turn it into
// QUnhandledException). The work must touch no QObject.
namespace detail {

template <typename R> struct WorkerOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};
template <> struct WorkerOutcome<void> { std::exception_ptr error; };

// Runs the work and keeps its result or exception; never throws across the thread boundary.
template <typename F> auto startWorker(F work) -> QFuture<WorkerOutcome<std::invoke_result_t<F>>> {
    using R = std::invoke_result_t<F>;
    return QtConcurrent::run([work = std::move(work)]() mutable {
        WorkerOutcome<R> outcome;
        try {
            if constexpr (std::is_void_v<R>) {
                work();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

template <typename R> QCoro::Task<R> awaitWorker(QFuture<WorkerOutcome<R>> future) {
    WorkerOutcome<R> outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome.value);
    }
}

} // namespace detail

// Runs `work` on a worker thread and resumes the caller on the GUI thread with its result. An exception
// thrown by the work is rethrown to the caller unchanged (QFuture alone would turn it into
// QUnhandledException). The work must touch no QObject. (Not a coroutine itself: GCC 12 mishandles lambda
// temporaries inside a co_await expression, so the work is moved into the thread pool before anything is
// awaited.)
template <typename F> auto runInWorker(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    return detail::awaitWorker(detail::startWorker(std::move(work)));
}

// Lets `task` (already running: our coroutines start at once) go on without anyone awaiting it. A coroutine
// nobody awaits would drop what it throws without a trace, so the failure is logged under vorn.async,
// introduced by `what` ("Reloading /path/to/project"). When `context` is given, `onFailure` also gets the
// failure's display text, unless `context` is gone by then (a widget that started work from a button shows
// it). Every coroutine started without co_await goes through here.
void startUnawaited(QCoro::Task<> task, QString what, QObject* context = nullptr,
                    std::function<void(const QString&)> onFailure = {});

inline QCoro::Task<> sleepFor(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

// A one-shot completion handle: any number of coroutines await it, one side completes it once; later
// completions are ignored. Waiting coroutines are resumed from the event loop, never inside complete().
template <typename T> class Completer {
public:
    Completer()
        : m_state(std::make_shared<State>()) {}

    // Returns false when the handle was already completed.
    bool complete(T value) const {
        if (m_state->value) {
            return false;
        }
        m_state->value.emplace(std::move(value));
        for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter]() { waiter.resume(); }, Qt::QueuedConnection);
        }
        return true;
    }

    [[nodiscard]] bool isCompleted() const { return m_state->value.has_value(); }
    [[nodiscard]] bool isSameHandle(const Completer& other) const { return m_state == other.m_state; }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<typename Completer::State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) const { state->waiters.push_back(handle); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> m_state;
};

} // namespace AsyncUtils
