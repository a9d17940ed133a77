#include "runtime/notifier.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace rt {

Notifier::Notifier() : state_(std::make_shared<State>()) {}

Notifier::Waiter Notifier::arm() {
    auto event = detail::make_event();
    std::lock_guard hold(state_->mutex);
    auto entry = state_->armed.insert(state_->armed.end(), event);
    Waiter waiter(state_, entry);
    waiter.event_ = std::move(event);
    return waiter;
}

void Notifier::notify_waiters() {
    // Set under the lock so a disarming waiter sees a consistent list; setting
    // never runs a waiter inline.
    std::lock_guard hold(state_->mutex);
    for (auto& event : state_->armed) event->set();
    state_->armed.clear();
}

Notifier::Waiter::Waiter(std::shared_ptr<State> state, std::list<std::shared_ptr<detail::Event>>::iterator entry)
    : state_(std::move(state)), entry_(entry) {}

Notifier::Waiter& Notifier::Waiter::operator=(Waiter&& other) noexcept {
    if (this != &other) {
        disarm();
        state_ = std::move(other.state_);
        event_ = std::move(other.event_);
        entry_ = other.entry_;
    }
    return *this;
}

Notifier::Waiter::~Waiter() { disarm(); }

void Notifier::Waiter::disarm() {
    if (!state_) return;
    {
        std::lock_guard hold(state_->mutex);
        // A woken waiter has already left the list with the signal.
        if (!event_->is_set()) state_->armed.erase(entry_);
    }
    state_.reset();
}

bool Notifier::Waiter::notified() const { return event_ && event_->is_set(); }

namespace {

boost::asio::awaitable<void> wait_for(std::shared_ptr<detail::Event> event) {
    if (!event) co_return;
    co_await event->async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> Notifier::Waiter::wait() { return wait_for(event_); }

}  // namespace rt
