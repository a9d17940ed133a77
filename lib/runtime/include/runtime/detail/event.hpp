#pragma once
// A latching one-shot event with a single asynchronous waiter. Every waiting
// facility of the run time is built on it, so that each wait can be set from
// any thread and cancelled through the awaiting coroutine's cancellation slot.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace rt::detail {

class Event : public std::enable_shared_from_this<Event> {
public:
    // Latches the event and wakes every waiter. Safe from any thread.
    void set() {
        std::list<Pending> woken;
        {
            std::lock_guard hold(mutex_);
            if (set_) return;
            set_ = true;
            woken.swap(pending_);
        }
        for (Pending& pending : woken) complete(std::move(pending), {});
    }

    bool is_set() const {
        std::lock_guard hold(mutex_);
        return set_;
    }

    // Completes with no error once set (at once when already set), or with
    // operation_aborted when this wait is cancelled through its slot.
    template <typename Token = boost::asio::use_awaitable_t<>>
    auto async_wait(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [self = shared_from_this()](auto handler) { self->start_wait(std::move(handler)); }, token);
    }

private:
    struct Pending {
        std::uint64_t id = 0;
        boost::asio::any_io_executor work;
        std::function<void(boost::system::error_code)> resume;
    };

    template <typename Handler>
    void start_wait(Handler handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        Pending pending;
        pending.work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                           boost::asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<Handler>(std::move(handler));
        pending.resume = [shared](boost::system::error_code ec) { std::move (*shared)(ec); };
        std::unique_lock hold(mutex_);
        if (set_) {
            hold.unlock();
            complete(std::move(pending), {});
            return;
        }
        const std::uint64_t id = ++last_id_;
        pending.id = id;
        pending_.push_back(std::move(pending));
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), id](boost::asio::cancellation_type) {
                if (auto self = weak.lock()) self->abandon_wait(id);
            });
        }
    }

    void abandon_wait(std::uint64_t id) {
        Pending pending;
        {
            std::lock_guard hold(mutex_);
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->id == id) {
                    pending = std::move(*it);
                    pending_.erase(it);
                    break;
                }
            }
        }
        complete(std::move(pending), boost::asio::error::operation_aborted);
    }

    // Never runs a waiter inline: the setter may hold locks of its own.
    static void complete(Pending pending, boost::system::error_code ec) {
        if (!pending.resume) return;
        auto work = std::move(pending.work);
        boost::asio::post(work, [resume = std::move(pending.resume), ec]() { resume(ec); });
    }

    mutable std::mutex mutex_;
    bool set_ = false;
    std::uint64_t last_id_ = 0;
    std::list<Pending> pending_;
};

inline std::shared_ptr<Event> make_event() { return std::make_shared<Event>(); }

}  // namespace rt::detail
