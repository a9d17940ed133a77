#pragma once
// Waits for the first of several awaitables. Every branch runs as its own
// coroutine; the first to finish decides, and every other branch is then
// cancelled and awaited until it has unwound (its destructors have run) before
// the winner is returned. The branches are started at a random one and the
// others follow in cyclic order, so when several are complete at the same
// wake-up none of them is always preferred.
//
// A branch that fails first makes the whole wait fail with its exception.
// Cancelling the wait cancels every branch and throws operation_aborted.
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/detail/event.hpp"

namespace rt {

namespace detail {

template <typename T>
using branch_value_t = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Uniform in [0, n); per thread, seeded from the OS.
std::size_t random_below(std::size_t n);

template <typename Variant, std::size_t N>
struct SelectState {
    std::mutex mutex;
    bool decided = false;
    std::optional<Variant> result;
    std::exception_ptr error;
    std::size_t running = N;
    std::array<bool, N> started{};
    std::array<boost::asio::cancellation_signal, N> signals;
    std::shared_ptr<Event> all_done = make_event();

    // A branch's first step: false when the wait is already decided, and the
    // branch is then dropped without running. Only a branch that has begun is
    // ever sent a cancellation (Asio's co_spawn loses the completion of a
    // coroutine cancelled before it first ran).
    bool begin(std::size_t index) {
        std::lock_guard hold(mutex);
        if (decided) return false;
        started[index] = true;
        return true;
    }

    // Ends the wait without a winner: branches that have not begun never will.
    void abandon() {
        {
            std::lock_guard hold(mutex);
            decided = true;
        }
        cancel_all_but(N);
    }

    // Runs on the branches' strand.
    void cancel_all_but(std::size_t keep) {
        std::array<bool, N> begun;
        {
            std::lock_guard hold(mutex);
            begun = started;
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (i != keep && begun[i]) signals[i].emit(boost::asio::cancellation_type::terminal);
        }
    }

    void offer(std::size_t index, Variant value) {
        {
            std::lock_guard hold(mutex);
            if (decided) return;
            decided = true;
            result.emplace(std::move(value));
        }
        cancel_all_but(index);
    }

    void ended(std::size_t index, std::exception_ptr failure) {
        bool first_failure = false;
        bool last = false;
        {
            std::lock_guard hold(mutex);
            if (failure && !decided) {
                decided = true;
                error = failure;
                first_failure = true;
            }
            last = --running == 0;
        }
        if (first_failure) cancel_all_but(index);
        if (last) all_done->set();
    }
};

template <std::size_t I, typename Variant, typename State, typename T>
boost::asio::awaitable<void> run_branch(std::shared_ptr<State> state, boost::asio::awaitable<T> branch) {
    if (!state->begin(I)) co_return;
    if constexpr (std::is_void_v<T>) {
        co_await std::move(branch);
        state->offer(I, Variant(std::in_place_index<I>));
    } else {
        T value = co_await std::move(branch);
        state->offer(I, Variant(std::in_place_index<I>, std::move(value)));
    }
}

template <std::size_t I, typename Variant, typename State, typename Executor, typename T>
void start_branch(const Executor& executor, const std::shared_ptr<State>& state, boost::asio::awaitable<T>& branch) {
    boost::asio::co_spawn(
        executor, run_branch<I, Variant>(state, std::move(branch)),
        boost::asio::bind_cancellation_slot(state->signals[I].slot(),
                                            [state](std::exception_ptr failure) { state->ended(I, failure); }));
}

template <typename Variant, typename State, typename Executor, typename Tuple, std::size_t... I>
void start_branch_at(std::size_t which, const Executor& executor, const std::shared_ptr<State>& state, Tuple& branches,
                     std::index_sequence<I...>) {
    ((which == I ? start_branch<I, Variant>(executor, state, std::get<I>(branches)) : void()), ...);
}

}  // namespace detail

template <typename... Ts>
boost::asio::awaitable<std::variant<detail::branch_value_t<Ts>...>> select_random(
    boost::asio::awaitable<Ts>... branches) {
    static_assert(sizeof...(Ts) > 0, "select_random needs a branch");
    using Variant = std::variant<detail::branch_value_t<Ts>...>;
    constexpr std::size_t N = sizeof...(Ts);
    using State = detail::SelectState<Variant, N>;

    auto executor = co_await boost::asio::this_coro::executor;
    // The branches share one strand of their own: their completions and the
    // cancellations they trigger never run at the same time.
    auto strand = boost::asio::make_strand(executor);
    auto state = std::make_shared<State>();
    std::tuple<boost::asio::awaitable<Ts>...> pending(std::move(branches)...);
    const std::size_t first = detail::random_below(N);
    // A branch may run at once, inside this loop, when the caller's strand is
    // the one beneath the branches' strand; a branch that begins after the
    // wait was decided drops out by itself.
    for (std::size_t k = 0; k < N; ++k) {
        detail::start_branch_at<Variant>((first + k) % N, strand, state, pending, std::make_index_sequence<N>{});
    }

    bool abandoned = false;
    try {
        co_await state->all_done->async_wait(boost::asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        abandoned = true;
    }
    if (abandoned) {
        // Emitted from the branches' strand, which the captured state outlives.
        boost::asio::post(strand, [state]() { state->abandon(); });
        co_await boost::asio::this_coro::reset_cancellation_state();
        co_await state->all_done->async_wait(boost::asio::use_awaitable);
        throw boost::system::system_error(boost::asio::error::operation_aborted, "select_random");
    }
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(*state->result);
}

}  // namespace rt
