#pragma once
// Bounds that many short waits set and clear, one per wait. Each execution
// context keeps one timer over a list ordered by deadline: a bound later
// than the one the timer already waits for only joins the list, and a
// cleared bound only leaves it, so setting and clearing a bound per call
// never re-arms the kernel timer. The timer wakes for the earliest bound
// still listed (or for one already cleared, then sleeps again until the
// next), so every bound fires at its time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/time.hpp"

namespace rt {

// What a bound calls when it passes. Called once, on a thread of the
// context's, outside every lock of the list; must not throw.
class DeadlineTarget {
public:
    virtual ~DeadlineTarget() = default;
    virtual void deadline_passed() = 0;
};

namespace detail {
struct DeadlineList;
}

// One bound. Clearing it (or dropping it) before it passes takes it off the
// list, and then it never fires; a bound that has already begun to fire
// runs to its end.
class Deadline {
public:
    Deadline() = default;
    Deadline(Deadline&& other) noexcept : list_(std::move(other.list_)), at_(other.at_), sequence_(other.sequence_) {}
    Deadline& operator=(Deadline&& other) noexcept {
        if (this != &other) {
            clear();
            list_ = std::move(other.list_);
            at_ = other.at_;
            sequence_ = other.sequence_;
        }
        return *this;
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() { clear(); }

    void clear();

    // Internal: made by deadline_after.
    Deadline(std::shared_ptr<detail::DeadlineList> list, std::chrono::steady_clock::time_point at,
             std::uint64_t sequence)
        : list_(std::move(list)), at_(at), sequence_(sequence) {}

private:
    std::shared_ptr<detail::DeadlineList> list_;
    std::chrono::steady_clock::time_point at_{};
    std::uint64_t sequence_ = 0;
};

// Calls `target->deadline_passed()` once `after` has passed, unless the
// returned bound is cleared first; on the context of `executor`.
Deadline deadline_after(const boost::asio::any_io_executor& executor, Duration after,
                        std::shared_ptr<DeadlineTarget> target);

}  // namespace rt
