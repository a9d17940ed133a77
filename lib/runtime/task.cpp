/*
 * Ends, aborts and collects tasks, and owns the threads they run on. A task's core is the meeting
 * point: finish fixes its outcome once, wakes whoever is joining and then runs the hook through
 * which a TaskSet moves the member from running to finished. Aborts go the other way, posted to
 * the task's executor and emitted there. Executors come from the shared run time unless the caller
 * brings one; each of its workers is one io_context on one thread, so tasks there need no strand.
 */
#include "runtime/task.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace rt {

namespace detail {

void TaskCoreBase::abort() {
    // The signal belongs to the task's strand; the posted step keeps the core alive.
    boost::asio::post(executor, [core = shared_from_this()]() {
        {
            std::lock_guard hold(core->mutex);
            if (core->finished) return;
            // Set before the signal goes out, so that finish can tell the exception the abort
            // causes from a fault.
            core->abort_requested = true;
        }
        // Emitted with the mutex released: it is not recursive, and a task that ends as a result
        // locks it again in finish.
        core->signal.emit(boost::asio::cancellation_type::terminal);
    });
}

void TaskCoreBase::finish(std::exception_ptr failure) {
    std::function<void()> hook;
    {
        std::lock_guard hold(mutex);
        if (finished) return;
        finished = true;
        fault = nullptr;
        // The exception decides first: a task that returns normally counts as returned even when
        // an abort was requested. After a request, whatever exception ends the task counts as
        // aborted and is dropped.
        if (!failure) {
            end = TaskEnd::returned;
        } else if (abort_requested) {
            end = TaskEnd::aborted;
        } else {
            end = TaskEnd::failed;
            fault = failure;
        }
        hook = std::move(on_finished);
        on_finished = nullptr;
    }
    finished_cv.notify_all();
    done->set();
    // Called without the core's mutex: a TaskSet's hook locks the set's state, while next_of locks
    // the state first and then the core, so holding it here could deadlock.
    if (hook) hook();
}

void TaskCoreBase::wait_blocking() {
    std::unique_lock hold(mutex);
    // The predicate covers a task that ended before the wait began, as well as spurious wake-ups.
    finished_cv.wait(hold, [this] { return finished; });
}

boost::asio::any_io_executor shared_executor() { return shared_runtime().executor(); }

boost::asio::any_io_executor serial(boost::asio::any_io_executor executor) {
    if (shared_runtime().runs_one_at_a_time(executor)) return executor;
    return boost::asio::make_strand(executor);
}
boost::asio::any_io_executor shared_blocking_executor() { return shared_runtime().blocking_executor(); }

}  // namespace detail

boost::asio::any_io_executor executor_for_new_work(const boost::asio::any_io_executor& near) {
    if (shared_runtime().runs_one_at_a_time(near)) return shared_runtime().executor();
    return boost::asio::make_strand(near);
}

// ---- TaskSet ----

struct TaskSet::State {
    std::mutex mutex;
    std::uint64_t last_id = 0;
    std::map<std::uint64_t, std::shared_ptr<detail::TaskCore<void>>> running;
    std::list<std::shared_ptr<detail::TaskCore<void>>> finished;  // a list: empty, it holds no memory
    // Shared by all callers waiting in next_of; null while nobody waits. The hook takes it away
    // when it signals, so the next wait gets a fresh event.
    std::shared_ptr<detail::Event> waiter;
};

TaskSet::TaskSet() : state_(std::make_shared<State>()) {}

TaskSet::TaskSet(boost::asio::any_io_executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::spawn(boost::asio::awaitable<void> work) {
    spawn(executor_ ? executor_ : detail::shared_executor(), std::move(work));
}

void TaskSet::spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> work) {
    std::uint64_t id;
    {
        std::lock_guard hold(state_->mutex);
        id = ++state_->last_id;
    }
    // Weak because the state owns the core and the core owns this hook; a strong pointer would
    // form a cycle until the task ended.
    std::weak_ptr<State> weak = state_;
    // The hook runs after the member ended; the set may be gone by then.
    auto on_finished = [weak, id]() {
        auto state = weak.lock();
        if (!state) return;
        std::shared_ptr<detail::Event> waiter;
        {
            std::lock_guard hold(state->mutex);
            auto it = state->running.find(id);
            if (it == state->running.end()) return;
            state->finished.push_back(std::move(it->second));
            state->running.erase(it);
            waiter = std::move(state->waiter);
        }
        if (waiter) waiter->set();
    };
    // Registered before it can run, so the hook always finds it.
    auto core = detail::prepare<void>(detail::serial(std::move(executor)), on_finished);
    {
        std::lock_guard hold(state_->mutex);
        state_->running.emplace(id, core);
    }
    // Started with the state's mutex free, since a member that runs inline and ends at once enters
    // the hook, which locks it.
    detail::start<void>(core, std::move(work));
}

bool TaskSet::empty() const {
    std::lock_guard hold(state_->mutex);
    return state_->running.empty() && state_->finished.empty();
}

std::size_t TaskSet::size() const {
    std::lock_guard hold(state_->mutex);
    return state_->running.size() + state_->finished.size();
}

// The coroutine gets its own share of the state and never touches the set, so it may outlive it.
boost::asio::awaitable<std::optional<TaskOutcome<void>>> TaskSet::next_finished() { return next_of(state_); }

boost::asio::awaitable<std::optional<TaskOutcome<void>>> TaskSet::next_of(std::shared_ptr<State> state) {
    for (;;) {
        std::shared_ptr<detail::Event> waiter;
        {
            std::lock_guard hold(state->mutex);
            if (!state->finished.empty()) {
                auto core = std::move(state->finished.front());
                state->finished.pop_front();
                std::lock_guard core_hold(core->mutex);
                TaskOutcome<void> outcome;
                outcome.end = core->end;
                outcome.fault = core->fault;
                co_return outcome;
            }
            if (state->running.empty()) co_return std::nullopt;
            // Made under the same lock as the check above: a member ending now either is already
            // in finished or finds this event, so no wake-up is lost.
            if (!state->waiter) state->waiter = detail::make_event();
            waiter = state->waiter;
        }
        // One finish wakes every caller sharing the event, but only one gets the outcome; the
        // others loop and wait again, or get nullopt if the set is now empty.
        co_await waiter->async_wait(boost::asio::use_awaitable);
    }
}

void TaskSet::abort_all() {
    std::vector<std::shared_ptr<detail::TaskCore<void>>> running;
    {
        std::lock_guard hold(state_->mutex);
        for (auto& [id, core] : state_->running) running.push_back(core);
    }
    // Works on a copy, outside the lock. A member that ends in between ignores the abort; one
    // spawned after the copy is not aborted.
    for (auto& core : running) core->abort();
}

void TaskSet::discard_finished() {
    std::list<std::shared_ptr<detail::TaskCore<void>>> finished;  // a list: empty, it holds no memory
    // Locked after the local list is declared, so it unlocks first and the dropped outcomes are
    // destroyed outside the lock.
    std::lock_guard hold(state_->mutex);
    finished.swap(state_->finished);
}

// ---- Runtime ----

// One io_context per I/O thread, each run by that thread alone: work started
// on one stays on its thread, from the read of a request to its answer.
struct Runtime::Impl {
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    std::vector<Guard> keep_running;
    std::atomic<std::size_t> next{0};
    boost::asio::thread_pool blocking;
    std::vector<std::thread> threads;

    explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(std::max<std::size_t>(1, blocking_threads))) {
    // hardware_concurrency may report 0 when unknown, which gives 2 threads; 6 cores give 6 and 16
    // give 8. A count passed by the caller is not clamped.
    if (io_threads == 0) io_threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    for (std::size_t i = 0; i < io_threads; ++i) {
        // One thread each: Asio may then skip its own locking.
        impl_->contexts.push_back(std::make_unique<boost::asio::io_context>(1));
        // In place before any thread starts: without a guard, run would return at once on a
        // context that has no work yet.
        impl_->keep_running.emplace_back(impl_->contexts.back()->get_executor());
    }
    for (auto& context : impl_->contexts) {
        impl_->threads.emplace_back([io = context.get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    for (auto& guard : impl_->keep_running) guard.reset();
    // Stopping makes run return without draining what is still queued; releasing the guards alone
    // would wait for all outstanding work.
    for (auto& context : impl_->contexts) context->stop();
    for (auto& thread : impl_->threads) thread.join();
    impl_->blocking.stop();
    impl_->blocking.join();
}

boost::asio::any_io_executor Runtime::executor() const {
    // Relaxed is enough, as only the count matters. With 3 workers, calls 0, 1, 2, 3 get workers
    // 0, 1, 2, 0.
    const std::size_t n = impl_->next.fetch_add(1, std::memory_order_relaxed);
    return impl_->contexts[n % impl_->contexts.size()]->get_executor();
}

boost::asio::any_io_executor Runtime::blocking_executor() const { return impl_->blocking.get_executor(); }

std::size_t Runtime::io_threads() const { return impl_->contexts.size(); }

bool Runtime::in_runtime_thread() const {
    for (const auto& context : impl_->contexts) {
        if (context->get_executor().running_in_this_thread()) return true;
    }
    return false;
}

bool Runtime::runs_one_at_a_time(const boost::asio::any_io_executor& executor) const {
    const auto* target = executor.target<boost::asio::io_context::executor_type>();
    if (!target) return false;
    for (const auto& context : impl_->contexts) {
        // The type alone proves nothing, since another io_context may be run by several threads;
        // only this run time's own contexts qualify. A strand fails the type test above, so serial
        // wraps it in a new strand.
        if (&target->context() == context.get()) return true;
    }
    return false;
}

Runtime& shared_runtime() {
    // Initialisation of a local static is thread-safe, so concurrent first calls share one run
    // time.
    static Runtime runtime;
    return runtime;
}

}  // namespace rt
