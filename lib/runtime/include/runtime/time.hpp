#pragma once
// Timers on the calling coroutine's executor (steady clock).
#include <chrono>
#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "runtime/select.hpp"

namespace rt {

// The one clock of deadlines and time limits.
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Completes after `duration`; cancelling the awaiting operation ends it early
// with operation_aborted.
boost::asio::awaitable<void> sleep(Duration duration);

// The work's value, or nullopt when `duration` passed first (the work is then
// cancelled and has unwound before this returns).
template <typename T>
boost::asio::awaitable<std::optional<T>> timeout(Duration duration, boost::asio::awaitable<T> work) {
    auto winner = co_await select_random(std::move(work), sleep(duration));
    if (winner.index() == 0) co_return std::optional<T>(std::move(std::get<0>(winner)));
    co_return std::nullopt;
}

// True when the work finished within `duration`.
boost::asio::awaitable<bool> timeout(Duration duration, boost::asio::awaitable<void> work);

}  // namespace rt
