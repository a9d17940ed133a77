/*
 * Builds time limits by racing the work against a timer in select_random, where index 0 is the
 * work and 1 the timer.
 */
#include "runtime/time.hpp"

#include <random>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace rt {

namespace detail {

// `n` must be at least 1, since n - 1 would wrap at zero; select_random asserts this at compile
// time.
std::size_t random_below(std::size_t n) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

}  // namespace detail

boost::asio::awaitable<void> sleep(Duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> timeout(Duration duration, boost::asio::awaitable<void> work) {
    auto winner = co_await select_random(std::move(work), sleep(duration));
    co_return winner.index() == 0;
}

}  // namespace rt
