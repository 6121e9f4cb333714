#pragma once

#include <QString>
#include <optional>

// The outcome of a project file operation: a value, or a complete user-readable error message.
// Callers test error first.
template <typename T> struct Result {
    std::optional<T> value;
    std::optional<QString> error;

    static Result success(T v) { return Result{std::move(v), std::nullopt}; }
    static Result failure(QString message) { return Result{std::nullopt, std::move(message)}; }
    [[nodiscard]] bool isSuccess() const { return !error.has_value(); }
};
