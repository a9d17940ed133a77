/*
 * Implements a first-come, first-served asynchronous lock and a single permit that can only be
 * tried for. Guards and waiting coroutines share ownership of the state, so it outlives the lock
 * object if needed. Unlocking with waiters queued leaves `locked` true and sets the front entry's
 * event, which passes ownership directly and gives newcomers no gap to slip through. The permit
 * has no queue: releasing it just clears a flag.
 */
#include "runtime/fair_lock.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace rt {

struct FairLock::State {
    struct Entry {
        std::shared_ptr<detail::Event> granted = detail::make_event();
    };
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<Entry>> queue;

    // Hands the lock to the longest waiter, or frees it. Caller holds `mutex`.
    void release_locked() {
        if (queue.empty()) {
            locked = false;
            return;
        }
        auto next = std::move(queue.front());
        queue.pop_front();
        next->granted->set();
    }
};

FairLock::FairLock() : state_(std::make_shared<State>()) {}

FairLock::Guard& FairLock::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void FairLock::Guard::unlock() {
    // Emptying the member makes a second unlock a no-op. The local pointer is declared before
    // `hold`, so the mutex outlives the lock on it.
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard hold(state->mutex);
    state->release_locked();
}

std::optional<FairLock::Guard> FairLock::try_lock() {
    std::lock_guard hold(state_->mutex);
    // Testing the flag is enough to respect the queue, since it stays true while anyone is queued.
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
}

boost::asio::awaitable<FairLock::Guard> FairLock::lock() { return lock_state(state_); }

boost::asio::awaitable<FairLock::Guard> FairLock::lock_state(std::shared_ptr<State> state) {
    auto entry = std::make_shared<State::Entry>();
    {
        std::lock_guard hold(state->mutex);
        if (!state->locked) {
            state->locked = true;
            co_return Guard(state);
        }
        state->queue.push_back(entry);
    }
    // An abandoned wait must not keep its place, nor swallow a hand-over that
    // raced with the abandonment.
    struct Leave {
        std::shared_ptr<State>& state;
        std::shared_ptr<State::Entry>& entry;
        bool taken = false;
        ~Leave() {
            if (taken) return;
            std::lock_guard hold(state->mutex);
            // A set event means release_locked() already removed this entry and gave it the lock,
            // which must go to the next waiter or be freed. The mutex keeps a hand-over from
            // happening between this test and the erase.
            if (entry->granted->is_set()) {
                state->release_locked();
            } else {
                std::erase(state->queue, entry);
            }
        }
    } leave{state, entry};
    co_await entry->granted->async_wait(boost::asio::use_awaitable);
    // Reached only if the wait did not throw; from here the returned Guard is responsible for
    // unlocking, and Leave must do nothing.
    leave.taken = true;
    co_return Guard(state);
}

OnePermit::OnePermit() : state_(std::make_shared<State>()) {}

OnePermit::Permit& OnePermit::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        // Gives back the permit held so far before taking over the other one.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void OnePermit::Permit::release() {
    auto state = std::move(state_);
    if (!state) return;
    std::lock_guard hold(state->mutex);
    state->taken = false;
}

std::optional<OnePermit::Permit> OnePermit::try_acquire() {
    std::lock_guard hold(state_->mutex);
    if (state_->taken) return std::nullopt;
    state_->taken = true;
    return Permit(state_);
}

bool OnePermit::available() const {
    std::lock_guard hold(state_->mutex);
    return !state_->taken;
}

}  // namespace rt
