#pragma once
// The thread the application context is built on: one of its own, with a
// stack large enough for the framework's set-up.
#include <cstddef>

#include "platform/thread.hpp"

namespace app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;  // 8 MiB

using platform::run_on_own_thread;
using platform::ThreadOutcome;

}  // namespace app
