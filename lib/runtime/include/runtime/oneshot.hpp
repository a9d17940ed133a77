#pragma once
// One-shot channel: carries at most one value from a Sender to a Receiver, and
// tells a delivered value apart from a sender that went away without sending.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/detail/event.hpp"

namespace rt::oneshot {

namespace detail {
template <typename T>
struct Shared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;      // sent, or dropped without sending
    bool receiver_closed = false;  // closed or dropped
    std::shared_ptr<rt::detail::Event> ready = rt::detail::make_event();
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
        {
            std::lock_guard hold(shared_->mutex);
            if (shared_->receiver_closed || shared_->sender_done) return std::optional<T>(std::move(value));
            shared_->value.emplace(std::move(value));
            shared_->sender_done = true;
        }
        shared_->ready->set();
        shared_.reset();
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
        {
            std::lock_guard hold(shared_->mutex);
            shared_->sender_done = true;
        }
        shared_->ready->set();
        shared_.reset();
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
        co_await shared->ready->async_wait(boost::asio::use_awaitable);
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
