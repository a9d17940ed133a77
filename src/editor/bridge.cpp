#include "editor/bridge.hpp"

#include <utility>

namespace editor {

EditorBridgePtr new_editor_bridge_state() { return std::make_shared<EditorBridgeState>(); }

namespace {

ToolListPtr build_tool_list(const std::vector<ToolDescriptor>& tools) {
  auto list = std::make_shared<ToolList>();
  nlohmann::json array = nlohmann::json::array();
  for (const ToolDescriptor& tool : tools) array.push_back(tool_descriptor_to_json(tool));
  list->result = nlohmann::json{{"tools", std::move(array)}};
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
  decltype(state->pending) dropped_calls;
  std::optional<EditorRegistration> old_registration;
  {
    std::lock_guard hold(state->lock);
    dropped_calls.swap(state->pending);
    old_registration = std::exchange(
        state->registration,
        EditorRegistration{std::move(connection_id), std::move(tools), std::move(channel),
                           std::move(tool_list)});
  }
  state->notifier.notify_waiters();
}

void unregister_editor_connection(const EditorBridgePtr& state, std::string_view connection_id) {
  decltype(state->pending) dropped_calls;
  std::optional<EditorRegistration> old_registration;
  {
    std::lock_guard hold(state->lock);
    if (!state->registration || state->registration->connection_id != connection_id) return;
    old_registration = std::exchange(state->registration, std::nullopt);
    dropped_calls.swap(state->pending);
  }
}

void finish_pending_call(const EditorBridgePtr& state, std::string_view connection_id,
                         std::string_view call_id, EditorReply reply) {
  std::optional<rt::oneshot::Sender<EditorReply>> sender;
  {
    std::lock_guard hold(state->lock);
    if (!state->registration || state->registration->connection_id != connection_id) return;
    auto entry = state->pending.find(std::string(call_id));
    if (entry == state->pending.end()) return;
    sender.emplace(std::move(entry->second));
    state->pending.erase(entry);
  }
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
      std::lock_guard hold(state->lock);
      if (state->registration) co_return state->registration->tools;
    }
    co_await waiter.wait();
  }
}

ToolListPtr registered_tool_list(const EditorBridgePtr& state) {
  std::lock_guard hold(state->lock);
  return state->registration ? state->registration->tool_list : nullptr;
}

std::optional<std::string> send_editor_message(desktop::Channel& channel, EditorMessage message) {
  return channel.send(encode_editor_message(std::move(message)));
}

PendingEditorCall::PendingEditorCall(std::string id, EditorBridgePtr state,
                                     desktop::ChannelPtr channel)
    : id_(std::move(id)), state_(std::move(state)), channel_(std::move(channel)) {}

PendingEditorCall::~PendingEditorCall() { cancel_pending_call(*this); }

void cancel_pending_call(PendingEditorCall& call) {
  if (!call.state_) return;  // moved from
  bool was_pending = false;
  {
    std::optional<rt::oneshot::Sender<EditorReply>> dropped;
    {
      std::lock_guard hold(call.state_->lock);
      auto entry = call.state_->pending.find(call.id_);
      if (entry != call.state_->pending.end()) {
        dropped.emplace(std::move(entry->second));
        call.state_->pending.erase(entry);
        was_pending = true;
      }
    }
  }
  if (was_pending && call.channel_) {
    (void)send_editor_message(*call.channel_, EditorCancel{call.id_});
  }
  call.state_.reset();
  call.channel_.reset();
}

}  // namespace editor
