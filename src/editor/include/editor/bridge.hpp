#pragma once
// The editor bridge: the one registered page, its tools and channel, and the
// tool calls forwarded to it that still wait for a reply. Shared by the page's
// commands (main thread) and every MCP request (run-time workers). Calls read
// the registration under a shared hold and touch only their own shard of the
// pending table, so concurrent calls do not queue on one lock; no lock is
// held across a wait or a send.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/channel.hpp"
#include "editor/messages.hpp"
#include "runtime/notifier.hpp"
#include "runtime/oneshot.hpp"

namespace editor {

// A ListToolsResult ({"tools": [...]}) built once per registration, as a value
// and as its compact JSON text, so tools/list never builds it again.
struct ToolList {
    nlohmann::json result;
    std::string text;
};
using ToolListPtr = std::shared_ptr<const ToolList>;

struct EditorRegistration {
    std::string connection_id;
    std::vector<ToolDescriptor> tools;
    desktop::ChannelPtr channel;
    ToolListPtr tool_list;
};

// The reply senders of the calls waiting for the page, keyed by call id and
// split into shards by the id's hash, each under its own short lock.
class PendingCalls {
public:
    using Sender = rt::oneshot::Sender<EditorReply>;

    void insert_or_assign(const std::string& id, Sender sender);
    // Takes the entry out; nullopt when it is not there.
    std::optional<Sender> take(const std::string& id);
    std::size_t count(const std::string& id) const;
    bool empty() const;
    // Every entry out at once (a registration change).
    std::vector<Sender> take_all();

private:
    // A cache line each, so threads on different shards do not share one.
    struct alignas(64) Shard {
        mutable std::mutex lock;
        std::unordered_map<std::string, Sender> calls;
    };
    static constexpr std::size_t kShards = 64;
    Shard& shard_of(const std::string& id);
    const Shard& shard_of(const std::string& id) const;
    std::array<Shard, kShards> shards_;
};

struct EditorBridgeState {
    rt::Notifier notifier;   // wakes wait_for_editor on a registration
    std::shared_mutex lock;  // guards the registration; changes to it hold it alone
    std::optional<EditorRegistration> registration;
    PendingCalls pending;  // emptied under an exclusive hold of `lock` on a registration change
};

using EditorBridgePtr = std::shared_ptr<EditorBridgeState>;

EditorBridgePtr new_editor_bridge_state();

// A new registration replaces the old one whatever its connection id; the calls
// pending under the old one end without a reply (and no cancel message).
void register_editor_connection(const EditorBridgePtr& state, std::string connection_id,
                                std::vector<ToolDescriptor> tools, desktop::ChannelPtr channel);

// Removes the registration only when the connection id matches byte for byte.
void unregister_editor_connection(const EditorBridgePtr& state, std::string_view connection_id);

// Delivers the page's reply to the waiting call; any mismatch drops it silently.
void finish_pending_call(const EditorBridgePtr& state, std::string_view connection_id, std::string_view call_id,
                         EditorReply reply);

// Resolves with a copy of the registered tools once a page is registered (at
// once when one is). Unbounded: the caller bounds it.
boost::asio::awaitable<std::vector<ToolDescriptor>> wait_for_editor(EditorBridgePtr state);

// The registered page's tool list, or null when no page is registered.
ToolListPtr registered_tool_list(const EditorBridgePtr& state);

// Encodes and sends one message; the channel's error text when it cannot deliver.
std::optional<std::string> send_editor_message(desktop::Channel& channel, EditorMessage message);

// The guard of one forwarded call. Its end removes the pending entry and, if
// the entry was still there (the page never answered), tells the page to
// cancel the call over the same channel.
class PendingEditorCall {
public:
    PendingEditorCall(std::string id, EditorBridgePtr state, desktop::ChannelPtr channel);
    ~PendingEditorCall();
    PendingEditorCall(const PendingEditorCall&) = delete;
    PendingEditorCall& operator=(const PendingEditorCall&) = delete;
    PendingEditorCall(PendingEditorCall&& other) noexcept = default;
    PendingEditorCall& operator=(PendingEditorCall&&) = delete;

    const std::string& id() const { return id_; }
    desktop::Channel& channel() const { return *channel_; }

private:
    friend void cancel_pending_call(PendingEditorCall& call);
    std::string id_;
    EditorBridgePtr state_;
    desktop::ChannelPtr channel_;
};

// Runs once as the guard ends (a moved-from guard does nothing).
void cancel_pending_call(PendingEditorCall& call);

}  // namespace editor
