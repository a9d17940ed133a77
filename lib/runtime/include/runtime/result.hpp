#pragma once
// A value or the reason there is none: the one way a failure travels as a
// value in this program. Each module names its own error type and an alias
// (platform::Result<T>, editor::ReadResult<T>, ...); call sites read alike:
//
//     auto read = load();
//     if (!read) return read.error();
//     use(*read);
//
// Result<void, E> is success or an E. Header-only; knows nothing of Asio.
#include <type_traits>
#include <utility>
#include <variant>

namespace rt {

template <class T, class E>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, E>, "a value and its error need distinct types");

public:
    using value_type = T;
    using error_type = E;

    // An error value-initialised: only so results can sit in futures and
    // containers before they are filled.
    Result() : v_(std::in_place_index<1>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
    // Anything that converts to exactly one of the two ("text" for a string error).
    template <class U>
    requires(std::is_convertible_v<U, T> && !std::is_convertible_v<U, E>) Result(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT(implicit)
    template <class U>
    requires(std::is_convertible_v<U, E> && !std::is_convertible_v<U, T>) Result(U&& error)
        : v_(std::in_place_index<1>, std::forward<U>(error)) {}  // NOLINT(implicit)

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }
    T&& operator*() && { return std::get<0>(std::move(v_)); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;                                           // success
    Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)
    template <class U>
    requires std::is_convertible_v<U, E> Result(U&& error)
        : error_(std::forward<U>(error)), failed_(true) {}  // NOLINT(implicit)

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }

    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_{};
    bool failed_ = false;
};

}  // namespace rt
