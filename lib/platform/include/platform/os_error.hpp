#pragma once
// An operating-system error carried as a value: the errno and its display text.
#include <chrono>
#include <string>

#include "runtime/result.hpp"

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
using Result = rt::Result<T, OsError>;

}  // namespace platform
