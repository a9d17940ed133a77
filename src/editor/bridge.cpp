/*
 * Tracks which editor page is registered and matches its replies to the calls waiting for them. A
 * reply sender leaves the pending table exactly once, through a reply, a cancel or a registration
 * change, and whoever takes it out decides how the call ends. Where both locks are needed, the
 * state's lock is taken before a shard's. Senders and registrations removed under the state's lock
 * are moved to locals and used or destroyed after its release.
 */
#include "editor/bridge.hpp"

#include <functional>
#include <utility>

namespace editor {

// The shard depends on the id alone, so insert, take and count for one id meet under the same
// mutex.
PendingCalls::Shard& PendingCalls::shard_of(const std::string& id) {
    return shards_[std::hash<std::string>{}(id) % kShards];
}

const PendingCalls::Shard& PendingCalls::shard_of(const std::string& id) const {
    return shards_[std::hash<std::string>{}(id) % kShards];
}

void PendingCalls::insert_or_assign(const std::string& id, Sender sender) {
    // Declared before the guard and therefore destroyed after the unlock: dropping a replaced
    // sender wakes its waiter, which should not happen under the shard's lock.
    std::optional<Sender> replaced;
    Shard& shard = shard_of(id);
    std::lock_guard hold(shard.lock);
    // try_emplace leaves sender untouched when the id already exists, which is why it can still be
    // moved from below.
    auto [entry, inserted] = shard.calls.try_emplace(id, std::move(sender));
    if (!inserted) {
        replaced.emplace(std::move(entry->second));
        entry->second = std::move(sender);
    }
}

std::optional<PendingCalls::Sender> PendingCalls::take(const std::string& id) {
    Shard& shard = shard_of(id);
    std::lock_guard hold(shard.lock);
    auto entry = shard.calls.find(id);
    if (entry == shard.calls.end()) return std::nullopt;
    std::optional<Sender> taken(std::move(entry->second));
    shard.calls.erase(entry);
    return taken;
}

std::size_t PendingCalls::count(const std::string& id) const {
    const Shard& shard = shard_of(id);
    std::lock_guard hold(shard.lock);
    return shard.calls.count(id);
}

bool PendingCalls::empty() const {
    // Shards are checked one after another, so the answer is no snapshot of the whole table while
    // other threads add or take entries.
    for (const Shard& shard : shards_) {
        std::lock_guard hold(shard.lock);
        if (!shard.calls.empty()) return false;
    }
    return true;
}

// Shards are emptied one at a time, so an entry added to a shard already visited would stay. Both
// callers hold the state's lock exclusively meanwhile.
std::vector<PendingCalls::Sender> PendingCalls::take_all() {
    std::vector<Sender> all;
    for (Shard& shard : shards_) {
        std::lock_guard hold(shard.lock);
        for (auto& [id, sender] : shard.calls) all.push_back(std::move(sender));
        shard.calls.clear();
    }
    return all;
}

EditorBridgePtr new_editor_bridge_state() { return std::make_shared<EditorBridgeState>(); }

namespace {

ToolListPtr build_tool_list(const std::vector<ToolDescriptor>& tools) {
    auto list = std::make_shared<ToolList>();
    nlohmann::json array = nlohmann::json::array();
    for (const ToolDescriptor& tool : tools) array.push_back(tool_descriptor_to_json(tool));
    list->result = nlohmann::json{{"tools", std::move(array)}};
    // The replace handler substitutes invalid UTF-8 in a tool's strings; the default handler would
    // throw and abort the registration.
    list->text = list->result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return list;
}

}  // namespace

void register_editor_connection(const EditorBridgePtr& state, std::string connection_id,
                                std::vector<ToolDescriptor> tools, desktop::ChannelPtr channel) {
    // Built before the lock: only the swap happens under it.
    ToolListPtr tool_list = build_tool_list(tools);
    // What the lock takes out is destroyed after it is released: closing the
    // reply senders wakes their waiters, and the old channel may be the last
    // reference to a web view's resources.
    std::vector<PendingCalls::Sender> dropped_calls;
    std::optional<EditorRegistration> old_registration;
    {
        // Emptying the table and swapping the registration under one exclusive hold keeps
        // finish_pending_call from seeing the new page together with the old page's calls.
        std::lock_guard hold(state->lock);
        dropped_calls = state->pending.take_all();
        old_registration = std::exchange(
            state->registration,
            EditorRegistration{std::move(connection_id), std::move(tools), std::move(channel), std::move(tool_list)});
    }
    // Comes after the swap, so a woken waiter that takes the lock can find the registration.
    state->notifier.notify_waiters();
}

void unregister_editor_connection(const EditorBridgePtr& state, std::string_view connection_id) {
    std::vector<PendingCalls::Sender> dropped_calls;
    std::optional<EditorRegistration> old_registration;
    {
        std::lock_guard hold(state->lock);
        // A late unregister from a page that has already been replaced stops here and leaves the
        // newer registration and its calls alone.
        if (!state->registration || state->registration->connection_id != connection_id) return;
        old_registration = std::exchange(state->registration, std::nullopt);
        dropped_calls = state->pending.take_all();
    }
}

void finish_pending_call(const EditorBridgePtr& state, std::string_view connection_id, std::string_view call_id,
                         EditorReply reply) {
    std::optional<PendingCalls::Sender> sender;
    {
        // The shared hold spans both the id check and the take, so the registration cannot change
        // in between and a reply from an old page cannot reach a call of the new one.
        std::shared_lock hold(state->lock);
        if (!state->registration || state->registration->connection_id != connection_id) return;
        sender = state->pending.take(std::string(call_id));
    }
    if (!sender) return;
    // The entry is gone, so no other path can answer or cancel this call; a
    // receiver that went away in the meantime just gets the reply back, unused.
    (void)sender->send(std::move(reply));
}

boost::asio::awaitable<std::vector<ToolDescriptor>> wait_for_editor(EditorBridgePtr state) {
    for (;;) {
        // Armed before the check, so a registration landing after the check
        // still wakes this waiter.
        auto waiter = state->notifier.arm();
        {
            // The inner block ends this hold before the coroutine suspends; a lock kept across the
            // wait would block the very registration being waited for. The tools are copied while
            // it is held.
            std::shared_lock hold(state->lock);
            if (state->registration) co_return state->registration->tools;
        }
        // Waking is only a hint: the page may have unregistered again by now, so the loop arms a
        // new waiter and checks once more.
        co_await waiter.wait();
    }
}

// The returned pointer keeps its list alive even if the registration is replaced right afterwards.
ToolListPtr registered_tool_list(const EditorBridgePtr& state) {
    std::shared_lock hold(state->lock);
    return state->registration ? state->registration->tool_list : nullptr;
}

std::optional<std::string> send_editor_message(desktop::Channel& channel, EditorMessage message) {
    return channel.send(encode_editor_message(std::move(message)));
}

PendingEditorCall::PendingEditorCall(std::string id, EditorBridgePtr state, desktop::ChannelPtr channel)
    : id_(std::move(id)), state_(std::move(state)), channel_(std::move(channel)) {}

// Leaving the scope by any route, exceptions included, ends the call; after a reply the entry is
// already gone and no cancel is sent.
PendingEditorCall::~PendingEditorCall() { cancel_pending_call(*this); }

void cancel_pending_call(PendingEditorCall& call) {
    if (!call.state_) return;  // moved from
    // Destroyed at once: closing the sender wakes its waiter.
    const bool was_pending = call.state_->pending.take(call.id_).has_value();
    // A missing entry means a reply or a registration change got there first, so the page has
    // nothing left to cancel. The message uses the guard's own channel, that of the page the call
    // was made for, not whichever is registered now.
    if (was_pending && call.channel_) {
        (void)send_editor_message(*call.channel_, EditorCancel{call.id_});
    }
    // An empty state_ marks the guard as finished, so a second run returns at the top.
    call.state_.reset();
    call.channel_.reset();
}

}  // namespace editor
