/*
 * Turns errno values into display text and picks out those that mean a passing shortage.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

std::string os_error_text(int errno_value) {
    char buffer[256];
    // GNU strerror_r: returns a pointer to the message (maybe not `buffer`).
    std::string message = ::strerror_r(errno_value, buffer, sizeof buffer);
    while (!message.empty() && (message.back() == ' ' || (message.back() >= '\t' && message.back() <= '\r')))
        message.pop_back();
    // In the C locale ENOENT, 2 on Linux, becomes "No such file or directory (os error 2)".
    return message + " (os error " + std::to_string(errno_value) + ")";
}

OsError OsError::last() { return from_errno(errno); }

bool is_resource_exhaustion(int errno_value) {
    return errno_value == EMFILE || errno_value == ENFILE || errno_value == ENOBUFS || errno_value == ENOMEM;
}

}  // namespace platform
