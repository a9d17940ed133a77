/*
 * Keeps each token's state in a shared node and spreads cancellation down a tree of such nodes.
 * Making a child, registering a callback and starting a wait each check the cancelled flag and
 * join a list under one hold of the node's mutex, so a concurrent cancel either finds the new
 * entry or is seen by it. Cancelling sets the flag, takes all three lists, then works through them
 * with the mutex released.
 */
#include "runtime/cancellation.hpp"

#include <list>
#include <mutex>
#include <vector>

#include "runtime/detail/event.hpp"

namespace rt {
namespace detail {

struct CancelNode {
    std::mutex mutex;
    bool cancelled = false;
    // Weak, so a parent doesn't keep abandoned children alive.
    std::vector<std::weak_ptr<CancelNode>> children;
    std::list<std::shared_ptr<Event>> waiters;
    // A list, because registrations keep iterators that must survive other entries coming and
    // going.
    std::list<std::function<void()>> callbacks;
};

namespace {

void cancel_node(const std::shared_ptr<CancelNode>& node) {
    std::vector<std::weak_ptr<CancelNode>> children;
    std::list<std::shared_ptr<Event>> waiters;
    std::list<std::function<void()>> callbacks;
    {
        std::lock_guard hold(node->mutex);
        // The first caller takes the lists; later ones return here, perhaps while its callbacks
        // are still running.
        if (node->cancelled) return;
        node->cancelled = true;
        children.swap(node->children);
        waiters.swap(node->waiters);
        callbacks.swap(node->callbacks);
    }
    // Runs unlocked, so a callback may use this same token without deadlocking.
    for (auto& callback : callbacks) callback();
    for (auto& waiter : waiters) waiter->set();
    for (auto& weak : children) {
        if (auto child = weak.lock()) cancel_node(child);
    }
}

}  // namespace
}  // namespace detail

CancellationToken::CancellationToken() : node_(std::make_shared<detail::CancelNode>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancelNode> node) : node_(std::move(node)) {}

CancellationToken CancellationToken::child() const {
    auto node = std::make_shared<detail::CancelNode>();
    {
        std::lock_guard hold(node_->mutex);
        if (node_->cancelled) {
            // No lock on the new node is needed: no other thread can reach it yet.
            node->cancelled = true;
        } else {
            // Pruning at each insertion keeps expired children from piling up under a long-lived
            // parent.
            std::erase_if(node_->children, [](const std::weak_ptr<detail::CancelNode>& c) { return c.expired(); });
            node_->children.push_back(node);
        }
    }
    return CancellationToken(std::move(node));
}

void CancellationToken::cancel() const { detail::cancel_node(node_); }

bool CancellationToken::is_cancelled() const {
    std::lock_guard hold(node_->mutex);
    return node_->cancelled;
}

CancellationToken::Registration CancellationToken::on_cancel(std::function<void()> callback) const {
    Registration registration;
    {
        std::lock_guard hold(node_->mutex);
        if (!node_->cancelled) {
            registration.node_ = node_;
            registration.entry_ = node_->callbacks.insert(node_->callbacks.end(), std::move(callback));
            return registration;
        }
    }
    // Already cancelled: the callback runs outside the lock, and the registration returned is
    // empty, so dropping it does nothing.
    callback();
    return registration;
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : node_(std::move(other.node_)), entry_(other.entry_) {
    other.node_.reset();
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Without this the callback held so far would stay listed with no handle left to remove
        // it.
        withdraw();
        node_ = std::move(other.node_);
        entry_ = other.entry_;
        other.node_.reset();
    }
    return *this;
}

CancellationToken::Registration::~Registration() { withdraw(); }

void CancellationToken::Registration::withdraw() {
    auto node = node_.lock();
    node_.reset();
    if (!node) return;
    std::lock_guard hold(node->mutex);
    // Once cancelled the list was taken whole; the entry is no longer there.
    if (!node->cancelled) node->callbacks.erase(entry_);
}

namespace {

// Takes the node by value: the token the wait was made from may be a temporary.
boost::asio::awaitable<void> wait_cancelled(std::shared_ptr<detail::CancelNode> node) {
    auto event = detail::make_event();
    std::list<std::shared_ptr<detail::Event>>::iterator entry;
    {
        std::lock_guard hold(node->mutex);
        if (node->cancelled) co_return;
        entry = node->waiters.insert(node->waiters.end(), event);
    }
    // Leaves the waiter list on every way out, an abandoned wait included.
    struct Unlist {
        std::shared_ptr<detail::CancelNode>& node;
        std::shared_ptr<detail::Event>& event;
        std::list<std::shared_ptr<detail::Event>>::iterator entry;
        ~Unlist() {
            std::lock_guard hold(node->mutex);
            // After a cancel the entry belongs to the list that cancel_node took, so erasing it
            // here would be invalid.
            if (!node->cancelled) node->waiters.erase(entry);
        }
    } unlist{node, event, entry};
    // A cancel that lands before this line isn't lost: the event latches, and the wait then
    // completes at once.
    co_await event->async_wait(boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<void> CancellationToken::cancelled() const { return wait_cancelled(node_); }

}  // namespace rt
