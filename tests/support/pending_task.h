#pragma once

#include "support/temp_home.h"

#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// A task started on the event loop whose end a test can wait for. (QCoro::waitFor never returns when the
// awaited task ends in an exception after suspending; this waits with a limit and rethrows instead.)
template <typename T> class Pending {
public:
    explicit Pending(QCoro::Task<T> task)
        : m_box(std::make_shared<Box>()) {
        auto wrapper = [](QCoro::Task<T> inner, std::shared_ptr<Box> into) -> QCoro::Task<> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(inner);
                } else {
                    into->value.emplace(co_await std::move(inner));
                }
            } catch (...) {
                into->error = std::current_exception();
            }
            into->done = true;
        };
        m_running.emplace(wrapper(std::move(task), m_box));
    }

    [[nodiscard]] bool done() const { return m_box->done; }
    // Waits for the end; rethrows the task's error. Fails the test when it does not end in time.
    T get(int timeoutMs = 60000) {
        auto box = m_box;
        if (!waitUntil([box]() { return box->done; }, timeoutMs)) {
            ADD_FAILURE() << "the task did not end within " << timeoutMs << " ms";
            throw std::runtime_error("task did not end");
        }
        if (m_box->error) {
            std::rethrow_exception(m_box->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*m_box->value);
        }
    }

private:
    struct Empty {};
    struct Box {
        std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
        std::exception_ptr error;
        bool done = false;
    };
    std::shared_ptr<Box> m_box;
    std::optional<QCoro::Task<>> m_running;
};

// Runs a task on the event loop until it ends; returns its value or rethrows its error.
template <typename T> T runTask(QCoro::Task<T> task, int timeoutMs = 60000) {
    return Pending<T>(std::move(task)).get(timeoutMs);
}
