#pragma once
// One-shot channel: carries at most one value from a Sender to a Receiver, and
// tells a delivered value apart from a sender that went away without sending.
//
// A receive is one Asio operation: it completes at once when the sender is
// already done, otherwise the sender's end posts its completion once to the
// receiver's executor. It honours per-operation cancellation.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace rt::oneshot {

namespace detail {

using Completion = boost::asio::any_completion_handler<void(boost::system::error_code)>;

// The one receive that may be waiting, with work kept on its executor.
struct Waiter {
    Completion handler;
    boost::asio::any_io_executor work;
};

// Never runs the waiter inline: the waker may hold locks of its own.
inline void wake(std::optional<Waiter> waiter, boost::system::error_code ec) {
    if (!waiter) return;
    auto work = std::move(waiter->work);
    boost::asio::post(work, [handler = std::move(waiter->handler), ec]() mutable { std::move(handler)(ec); });
}

template <typename T>
struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;      // sent, or dropped without sending
    bool receiver_closed = false;  // closed or dropped
    std::optional<Waiter> waiter;
    std::uint64_t waits = 0;  // tells a cancelled wait from a later one

    std::optional<Waiter> take_waiter() {
        std::optional<Waiter> out = std::move(waiter);
        waiter.reset();
        return out;
    }

    template <typename Handler>
    static void start_wait(const std::shared_ptr<Shared>& self, Handler handler) {
        self->wait_with(std::weak_ptr<Shared>(self), std::move(handler));
    }

    template <typename Handler>
    void wait_with(std::weak_ptr<Shared> weak, Handler handler) {
        std::unique_lock hold(mutex);
        if (sender_done) {
            hold.unlock();
            // Already decided: complete without queueing behind a waker.
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [handler = std::move(handler)]() mutable {
                std::move(handler)(boost::system::error_code{});
            });
            return;
        }
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        const std::uint64_t id = ++waits;
        auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                        boost::asio::execution::outstanding_work.tracked);
        waiter.emplace(Waiter{Completion(std::move(handler)), std::move(work)});
        // Assigned before any waker can see the waiter: the slot belongs to
        // the waiting coroutine, which may resume as soon as it is woken.
        if (slot.is_connected()) {
            slot.assign([weak = std::move(weak), id](boost::asio::cancellation_type) {
                auto self = weak.lock();
                if (!self) return;
                std::optional<Waiter> abandoned;
                {
                    std::lock_guard hold(self->mutex);
                    if (self->waits == id) abandoned = self->take_waiter();
                }
                wake(std::move(abandoned), boost::asio::error::operation_aborted);
            });
        }
    }
};

}  // namespace detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> channel();

template <typename T>
class Sender {
public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }

    // Delivers the value without blocking. Gives it back when the receiver is
    // closed or gone, or when this sender has already sent.
    std::optional<T> send(T value) {
        if (!shared_) return std::optional<T>(std::move(value));
        std::optional<detail::Waiter> woken;
        {
            std::lock_guard hold(shared_->mutex);
            if (shared_->receiver_closed || shared_->sender_done) return std::optional<T>(std::move(value));
            shared_->value.emplace(std::move(value));
            shared_->sender_done = true;
            woken = shared_->take_waiter();
        }
        shared_.reset();
        detail::wake(std::move(woken), {});
        return std::nullopt;
    }

    bool is_closed() const {
        if (!shared_) return true;
        std::lock_guard hold(shared_->mutex);
        return shared_->receiver_closed;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    void release() {
        if (!shared_) return;
        std::optional<detail::Waiter> woken;
        {
            std::lock_guard hold(shared_->mutex);
            shared_->sender_done = true;
            woken = shared_->take_waiter();
        }
        shared_.reset();
        detail::wake(std::move(woken), {});
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The value, or nullopt when the sender went away without sending (or the
    // value was already taken, or this receiver was closed). Cancelling the
    // wait leaves a later value in place for another recv().
    boost::asio::awaitable<std::optional<T>> recv() { return receive(shared_); }

    // The value if it has arrived, without waiting.
    std::optional<T> try_recv() {
        if (!shared_) return std::nullopt;
        std::lock_guard hold(shared_->mutex);
        std::optional<T> out = std::move(shared_->value);
        shared_->value.reset();
        return out;
    }

    // Refuses any later send (the sender gets its value back); a value already
    // delivered is dropped.
    void close() {
        if (!shared_) return;
        std::optional<T> dropped;
        {
            std::lock_guard hold(shared_->mutex);
            shared_->receiver_closed = true;
            dropped = std::move(shared_->value);
            shared_->value.reset();
        }
        shared_.reset();
    }

private:
    // Holds the shared state itself: the receiver may be gone before the wait starts.
    static boost::asio::awaitable<std::optional<T>> receive(std::shared_ptr<detail::Shared<T>> shared) {
        if (!shared) co_return std::nullopt;
        bool done;
        {
            std::lock_guard hold(shared->mutex);
            done = shared->sender_done;
        }
        if (!done) {
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(boost::system::error_code)>(
                [&shared](auto handler) { detail::Shared<T>::start_wait(shared, std::move(handler)); },
                boost::asio::use_awaitable);
        }
        std::lock_guard hold(shared->mutex);
        std::optional<T> out = std::move(shared->value);
        shared->value.reset();
        co_return out;
    }

    friend std::pair<Sender<T>, Receiver<T>> channel<T>();
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace rt::oneshot
