#pragma once
// Runs one function on a thread of its own with a stack of a given size and
// hands its result back through the join.
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

struct ThreadOutcome {
    enum class Kind { finished, not_created, ended_abnormally };
    Kind kind = Kind::finished;
    std::string error;  // not_created: the OS's message; ended_abnormally: what was thrown
};

// Runs `body` on a new thread named `name` with `stack_bytes` of stack and
// waits for it. Exceptions leaving `body` end the thread abnormally.
ThreadOutcome run_on_own_thread(const char* name, std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace platform
