#pragma once
// Wakes every task waiting at the moment of the signal. It keeps no permit: a
// signal with no armed waiter is lost. A waiter is armed before it checks the
// condition it waits for, so a signal between the check and the sleep is never
// missed:
//
//     auto waiter = notifier.arm();
//     if (condition()) return;
//     co_await waiter.wait();
#include <list>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "runtime/detail/event.hpp"

namespace rt {

class Notifier {
    struct State {
        std::mutex mutex;
        std::list<std::shared_ptr<detail::Event>> armed;
    };

public:
    class Waiter {
    public:
        Waiter(Waiter&& other) noexcept = default;
        Waiter& operator=(Waiter&& other) noexcept;
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        ~Waiter();

        // Completes at once when a signal came after `arm()`, else at the next one.
        boost::asio::awaitable<void> wait();
        bool notified() const;

    private:
        friend class Notifier;
        Waiter(std::shared_ptr<State> state, std::list<std::shared_ptr<detail::Event>>::iterator entry);
        void disarm();

        std::shared_ptr<State> state_;
        std::shared_ptr<detail::Event> event_;
        std::list<std::shared_ptr<detail::Event>>::iterator entry_;
    };

    Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Registers a waiter that every later `notify_waiters()` wakes.
    Waiter arm();
    // Wakes every waiter armed so far. Safe from any thread, any lock held.
    void notify_waiters();

private:
    std::shared_ptr<State> state_;
};

}  // namespace rt
