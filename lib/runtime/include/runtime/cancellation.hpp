#pragma once
// Cancellation tokens arranged in a tree: cancelling a token cancels every
// child made from it (also children made afterwards); a child's cancellation
// leaves its parent alone. Copies share one token.
#include <functional>
#include <list>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace rt {

namespace detail {
struct CancelNode;
}

class CancellationToken {
public:
    // A fresh, uncancelled root token.
    CancellationToken();

    // A new token that is cancelled together with this one (at once if this one
    // already is), and can be cancelled alone.
    CancellationToken child() const;

    // Idempotent; wakes every `cancelled()` waiter. Safe from any thread.
    void cancel() const;
    bool is_cancelled() const;

    // Completes once the token is cancelled (without suspending if it already
    // is). Cancelling the awaiting operation abandons the wait.
    boost::asio::awaitable<void> cancelled() const;

    // Runs `callback` once when the token is cancelled: inline, at once, when
    // it already is, else on the cancelling thread. Releasing the returned
    // registration before that withdraws it (a callback already running may
    // still finish, so it should hold what it uses).
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancellationToken;
        void withdraw();
        std::weak_ptr<detail::CancelNode> node_;
        std::list<std::function<void()>>::iterator entry_;
    };
    [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

    friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.node_ == b.node_; }

private:
    explicit CancellationToken(std::shared_ptr<detail::CancelNode> node);
    std::shared_ptr<detail::CancelNode> node_;
};

}  // namespace rt
