#include "runtime/deadlines.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>

namespace rt {

namespace detail {

using Clock = std::chrono::steady_clock;

// The list of one context, shared by its bounds (which may outlive it).
struct DeadlineList : std::enable_shared_from_this<DeadlineList> {
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    std::mutex mutex;
    std::map<Key, std::shared_ptr<DeadlineTarget>> bounds;
    std::uint64_t last_sequence = 0;
    // Made with the first bound's executor; dropped when the context shuts down.
    std::optional<boost::asio::steady_timer> timer;
    std::optional<Clock::time_point> armed_for;  // what the pending wait wakes for
    bool shut_down = false;

    Deadline add(const boost::asio::any_io_executor& executor, Clock::time_point at,
                 std::shared_ptr<DeadlineTarget> target) {
        std::lock_guard hold(mutex);
        const std::uint64_t sequence = ++last_sequence;
        if (shut_down) return Deadline(shared_from_this(), at, sequence);  // never fires, like the context's timers
        bounds.emplace(Key{at, sequence}, std::move(target));
        if (!timer) timer.emplace(executor);
        if (!armed_for || at < *armed_for) arm(at);
        return Deadline(shared_from_this(), at, sequence);
    }

    void remove(Clock::time_point at, std::uint64_t sequence) {
        std::shared_ptr<DeadlineTarget> dropped;  // released after the lock
        std::lock_guard hold(mutex);
        auto entry = bounds.find(Key{at, sequence});
        if (entry == bounds.end()) return;
        dropped = std::move(entry->second);
        bounds.erase(entry);
        // The timer is left as it is: waking once for nothing is cheaper than
        // re-arming it at every clear.
    }

    // Under the lock. A new wait replaces the pending one, whose handler then
    // sees operation_aborted and does nothing.
    void arm(Clock::time_point at) {
        armed_for = at;
        timer->expires_at(at);
        timer->async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->sweep();
        });
    }

    void sweep() {
        std::vector<std::shared_ptr<DeadlineTarget>> due;
        {
            std::lock_guard hold(mutex);
            if (shut_down) return;
            armed_for.reset();
            const Clock::time_point now = Clock::now();
            while (!bounds.empty() && bounds.begin()->first.first <= now) {
                due.push_back(std::move(bounds.begin()->second));
                bounds.erase(bounds.begin());
            }
            if (!bounds.empty()) arm(bounds.begin()->first.first);
        }
        for (auto& target : due) target->deadline_passed();
    }

    void shutdown() {
        std::map<Key, std::shared_ptr<DeadlineTarget>> dropped;
        std::lock_guard hold(mutex);
        shut_down = true;
        dropped.swap(bounds);
        timer.reset();
        armed_for.reset();
    }
};

// Holds the list of one execution context.
class DeadlineService final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit DeadlineService(boost::asio::execution_context& context)
        : boost::asio::execution_context::service(context), list(std::make_shared<DeadlineList>()) {}

    const std::shared_ptr<DeadlineList> list;

private:
    void shutdown() override { list->shutdown(); }
};

}  // namespace detail

void Deadline::clear() {
    if (auto list = std::move(list_)) list->remove(at_, sequence_);
}

Deadline deadline_after(const boost::asio::any_io_executor& executor, Duration after,
                        std::shared_ptr<DeadlineTarget> target) {
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    auto& service = boost::asio::use_service<detail::DeadlineService>(context);
    return service.list->add(executor, detail::Clock::now() + after, std::move(target));
}

}  // namespace rt
