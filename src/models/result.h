#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

// The outcome of a project file operation: a value, or a complete user-readable error message; never both,
// never neither. Callers test error first.
template <typename T> class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(QString message) { return Result(std::in_place_index<1>, std::move(message)); }

    [[nodiscard]] bool isSuccess() const { return m_outcome.index() == 0; }
    // The value of a success; std::bad_variant_access for a failure.
    [[nodiscard]] const T& value() const { return std::get<0>(m_outcome); }
    // The message of a failure, nullopt for a success.
    [[nodiscard]] std::optional<QString> error() const {
        if (isSuccess()) {
            return std::nullopt;
        }
        return std::get<1>(m_outcome);
    }

private:
    template <std::size_t Index, typename V>
    Result(std::in_place_index_t<Index> index, V&& value)
        : m_outcome(index, std::forward<V>(value)) {}

    std::variant<T, QString> m_outcome;
};
