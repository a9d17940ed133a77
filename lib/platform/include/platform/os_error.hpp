#pragma once
// An operating-system error carried as a value: the errno and its display text.
#include <chrono>
#include <string>
#include <utility>
#include <variant>

namespace platform {

inline constexpr std::chrono::milliseconds kResourceRetryDelay{100};

// "<system message, trailing white space removed> (os error N)".
std::string os_error_text(int errno_value);

struct OsError {
    int code = 0;
    std::string text;

    // The error for `errno_value` with its standard text.
    static OsError from_errno(int errno_value) { return OsError{errno_value, os_error_text(errno_value)}; }
    // The error for the current value of errno.
    static OsError last();

    friend bool operator==(const OsError&, const OsError&) = default;
};

// The process or the system ran short of descriptors or memory (EMFILE,
// ENFILE, ENOBUFS, ENOMEM): a passing condition, never a reason to give up a
// listener. An accept loop that meets it waits kResourceRetryDelay and tries
// again.
bool is_resource_exhaustion(int errno_value);

// A value or the OsError that prevented it.
template <class T>
class Result {
public:
    // An empty error (code 0); only so results can sit in futures and containers.
    Result() : v_(std::in_place_index<1>) {}
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(OsError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }

    const OsError& error() const& { return std::get<1>(v_); }
    OsError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, OsError> v_;
};

}  // namespace platform
