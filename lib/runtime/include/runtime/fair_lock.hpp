#pragma once
// An asynchronous mutual-exclusion lock granted strictly in request order
// (FIFO): an unlock hands the lock to the longest waiter, so no task can
// overtake one that asked earlier. A waiter whose wait is cancelled leaves the
// queue (or passes the lock on if it had just been handed it).
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/detail/event.hpp"

namespace rt {

class FairLock {
public:
    struct State;

    // Holds the lock until destroyed (or moved from and the move target destroyed).
    class Guard {
    public:
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();

    private:
        friend class FairLock;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    FairLock();
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    boost::asio::awaitable<Guard> lock();
    // The lock when it is free and nobody waits for it.
    std::optional<Guard> try_lock();

private:
    static boost::asio::awaitable<Guard> lock_state(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// A try-only lock with a single permit: whoever holds the permit keeps others
// out until the permit is dropped.
class OnePermit {
    struct State {
        std::mutex mutex;
        bool taken = false;
    };

public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept : state_(std::move(other.state_)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

    private:
        friend class OnePermit;
        explicit Permit(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void release();
        std::shared_ptr<State> state_;
    };

    OnePermit();
    OnePermit(const OnePermit&) = delete;
    OnePermit& operator=(const OnePermit&) = delete;

    std::optional<Permit> try_acquire();
    bool available() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace rt
