#pragma once
// Tasks on the async run time: spawned coroutines with handles that can be
// joined (also with a time limit) and aborted, blocking work on a separate
// pool, and a set of tasks that aborts its members when it is released.
//
// A handle always completes: when the task returns, when it throws (a fault)
// and when it is aborted. Abort cancels the task's coroutine at its current
// wait (terminal cancellation): the wait throws operation_aborted, the
// coroutine unwinds and its destructors run. Dropping a handle detaches the
// task; it keeps running.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/detail/event.hpp"
#include "runtime/time.hpp"

namespace rt {

enum class TaskEnd { returned, failed, aborted };

// What `TaskOutcome::get` throws for an aborted task.
class TaskAborted : public std::runtime_error {
public:
    TaskAborted() : std::runtime_error("task aborted") {}
};

template <typename T>
struct TaskOutcome {
    TaskEnd end = TaskEnd::aborted;
    std::optional<T> value;    // when end == returned (empty once taken)
    std::exception_ptr fault;  // when end == failed

    bool returned() const { return end == TaskEnd::returned; }
    bool aborted() const { return end == TaskEnd::aborted; }
    bool failed() const { return end == TaskEnd::failed; }
    // The value; rethrows a fault, throws TaskAborted for an abort.
    T get() && {
        if (end == TaskEnd::failed) std::rethrow_exception(fault);
        if (end == TaskEnd::aborted || !value) throw TaskAborted();
        return std::move(*value);
    }
};

template <>
struct TaskOutcome<void> {
    TaskEnd end = TaskEnd::aborted;
    std::exception_ptr fault;

    bool returned() const { return end == TaskEnd::returned; }
    bool aborted() const { return end == TaskEnd::aborted; }
    bool failed() const { return end == TaskEnd::failed; }
    void get() && {
        if (end == TaskEnd::failed) std::rethrow_exception(fault);
        if (end == TaskEnd::aborted) throw TaskAborted();
    }
};

namespace detail {

struct TaskCoreBase : std::enable_shared_from_this<TaskCoreBase> {
    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    bool abort_requested = false;
    TaskEnd end = TaskEnd::aborted;
    std::exception_ptr fault;
    // Emitted only on `executor`, the task's own strand.
    boost::asio::cancellation_signal signal;
    boost::asio::any_io_executor executor;
    std::shared_ptr<Event> done = make_event();
    std::function<void()> on_finished;  // set before the task starts

    void abort();
    // Runs once, when the task has ended.
    void finish(std::exception_ptr failure);
    void wait_blocking();
};

template <typename T>
struct TaskCore : TaskCoreBase {
    std::optional<T> value;
};

template <>
struct TaskCore<void> : TaskCoreBase {};

template <typename T>
boost::asio::awaitable<void> run_into(std::shared_ptr<TaskCore<T>> core, boost::asio::awaitable<T> work) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(work);
    } else {
        T value = co_await std::move(work);
        std::lock_guard hold(core->mutex);
        core->value.emplace(std::move(value));
    }
}

// `strand` must run one handler at a time (a strand or a one-thread context).
template <typename T>
std::shared_ptr<TaskCore<T>> prepare(boost::asio::any_io_executor strand, std::function<void()> on_finished = {}) {
    auto core = std::make_shared<TaskCore<T>>();
    core->executor = std::move(strand);
    core->on_finished = std::move(on_finished);
    return core;
}

// The task may run inline when the caller already runs on the strand's
// underlying executor, so no lock may be held around this.
template <typename T>
void start(const std::shared_ptr<TaskCore<T>>& core, boost::asio::awaitable<T> work) {
    boost::asio::co_spawn(core->executor, run_into<T>(core, std::move(work)),
                          boost::asio::bind_cancellation_slot(
                              core->signal.slot(), [core](std::exception_ptr failure) { core->finish(failure); }));
}

template <typename T>
std::shared_ptr<TaskCore<T>> launch(boost::asio::any_io_executor strand, boost::asio::awaitable<T> work) {
    auto core = prepare<T>(std::move(strand));
    start<T>(core, std::move(work));
    return core;
}

boost::asio::any_io_executor shared_executor();
boost::asio::any_io_executor shared_blocking_executor();
// `executor` itself when it runs one handler at a time (a worker of the
// shared run time), else a new strand of it.
boost::asio::any_io_executor serial(boost::asio::any_io_executor executor);

}  // namespace detail

template <typename T>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskCore<T>> core) : core_(std::move(core)) {}

    bool valid() const { return core_ != nullptr; }

    // True once the task has ended for any reason (an empty handle: true).
    bool is_finished() const {
        if (!core_) return true;
        std::lock_guard hold(core_->mutex);
        return core_->finished;
    }

    // Asks the task to stop at its current wait; the handle then completes
    // with an aborted outcome unless the task had already ended.
    void abort() const {
        if (core_) core_->abort();
    }

    // Waits until the task has ended and gives its outcome (the value is moved
    // out: a second join gives an empty value).
    boost::asio::awaitable<TaskOutcome<T>> join() { return join_core(core_); }

    // Waits at most `limit` for the end; true when the task has ended.
    boost::asio::awaitable<bool> join_for(Duration limit) { return join_core_for(core_, limit); }

    // Blocks the calling thread (never a run-time thread) until the end.
    TaskOutcome<T> wait() {
        if (!core_) return TaskOutcome<T>{};
        core_->wait_blocking();
        return take(*core_);
    }

private:
    // The waits hold the core themselves: `spawn(...).join()` is fine.
    static boost::asio::awaitable<TaskOutcome<T>> join_core(std::shared_ptr<detail::TaskCore<T>> core) {
        if (!core) co_return TaskOutcome<T>{};
        co_await core->done->async_wait(boost::asio::use_awaitable);
        co_return take(*core);
    }
    static boost::asio::awaitable<bool> join_core_for(std::shared_ptr<detail::TaskCore<T>> core, Duration limit) {
        if (!core) co_return true;
        co_return co_await timeout(limit, core->done->async_wait(boost::asio::use_awaitable));
    }

    static TaskOutcome<T> take(detail::TaskCore<T>& core) {
        std::lock_guard hold(core.mutex);
        TaskOutcome<T> outcome;
        outcome.end = core.end;
        outcome.fault = core.fault;
        if constexpr (!std::is_void_v<T>) {
            outcome.value = std::move(core.value);
            core.value.reset();
        }
        return outcome;
    }

    std::shared_ptr<detail::TaskCore<T>> core_;
};

// Spawns `work` on `executor`, on a new strand of it unless it already runs
// one handler at a time.
template <typename T>
TaskHandle<T> spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
    return TaskHandle<T>(detail::launch<T>(detail::serial(std::move(executor)), std::move(work)));
}

// An executor for new independent work beside `near`: the shared run time's
// next worker when `near` is one of them, else a new strand of `near`.
boost::asio::any_io_executor executor_for_new_work(const boost::asio::any_io_executor& near);

// Spawns `work` on the shared run time (on one of its workers, in turn).
template <typename T>
TaskHandle<T> spawn(boost::asio::awaitable<T> work) {
    return spawn(detail::shared_executor(), std::move(work));
}

// Runs `fn` on the shared run time's blocking pool. Abort cannot interrupt it.
template <typename F>
auto spawn_blocking(F fn) -> TaskHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto core = std::make_shared<detail::TaskCore<R>>();
    core->executor = detail::shared_executor();
    boost::asio::post(detail::shared_blocking_executor(), [core, fn = std::move(fn)]() mutable {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                R value = fn();
                std::lock_guard hold(core->mutex);
                core->value.emplace(std::move(value));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        core->finish(failure);
    });
    return TaskHandle<R>(core);
}

// Runs `work` on the shared run time and blocks the calling thread, which must
// not be one of the run time's own, until it ends. Rethrows its exception.
template <typename T>
T block_on(boost::asio::awaitable<T> work) {
    return spawn(std::move(work)).wait().get();
}

// Tasks that run independently and are collected as they finish. Releasing
// the set aborts every member still running (it does not wait for them).
class TaskSet {
public:
    // Members run on `executor` (on strands of it unless it runs one handler
    // at a time); by default each on the shared run time's next worker.
    TaskSet();
    explicit TaskSet(boost::asio::any_io_executor executor);
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    void spawn(boost::asio::awaitable<void> work);
    // A member on `executor` instead (on a strand of it unless it runs one
    // handler at a time), e.g. the one that drives its connection.
    void spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work);
    // No member running and none finished but uncollected.
    bool empty() const;
    std::size_t size() const;
    // The outcome of a finished member (waiting for one if none has finished),
    // or nullopt at once when the set is empty.
    boost::asio::awaitable<std::optional<TaskOutcome<void>>> next_finished();
    void abort_all();
    // Drops the outcomes of finished members nobody will collect.
    void discard_finished();

private:
    struct State;
    static boost::asio::awaitable<std::optional<TaskOutcome<void>>> next_of(std::shared_ptr<State> state);
    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

// The async run time: I/O worker threads, each running an io_context of its
// own, kept running until the process ends, and a small pool for blocking
// work. `executor()` hands out the workers in turn; whatever is started on
// one stays on its thread.
class Runtime {
public:
    explicit Runtime(std::size_t io_threads = 0, std::size_t blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The next worker's executor (round robin).
    boost::asio::any_io_executor executor() const;
    boost::asio::any_io_executor blocking_executor() const;
    std::size_t io_threads() const;
    // True on one of this run time's threads.
    bool in_runtime_thread() const;
    // True for a worker's own executor: it runs one handler at a time.
    bool runs_one_at_a_time(const boost::asio::any_io_executor& executor) const;

    template <typename T>
    TaskHandle<T> spawn(boost::asio::awaitable<T> work) {
        return rt::spawn(executor(), std::move(work));
    }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Created on first use.
Runtime& shared_runtime();

}  // namespace rt
