/*
 * Answers the commands that the page sends to the desktop program, chosen by name. The editor
 * commands read their arguments, check which window is asking, and then act on the editor state
 * held inside the shared McpState. The other known commands are passed to callbacks supplied by
 * the caller. A step that fails rejects the request itself and the handler returns at once, so a
 * request is not answered twice.
 */
#include "app/commands.hpp"

#include <string_view>

#include "app/config/main_window.hpp"
#include "editor/bridge.hpp"
#include "editor/messages.hpp"
#include "mcp/control.hpp"

namespace app {

nlohmann::json main_window_only_error() { return std::string(config::main_window_only_text); }

bool is_main_window(const std::string& label) { return config::is_main_window(label); }

namespace {

// An argument read by one of the editor's readers, in the framework's words.
template <class T>
std::optional<T> read_with(desktop::CommandRequest& request, std::string_view key, editor::ReadResult<T> result) {
  // An empty return means the request has already been rejected, so the caller only has to return.
  // A missing key and a malformed value get different texts.
  if (result) return result.take();
  request.reject(result.error().missing_key ? request.missing_arg_text(key)
                                            : request.invalid_arg_text(key, result.reason()));
  return std::nullopt;
}

template <class T>
bool take(desktop::Extracted<T>& extracted, desktop::CommandRequest& request) {
  // The value stays inside extracted on success, and the caller moves it out when it is needed.
  if (extracted) return true;
  request.reject(extracted.error);
  return false;
}

// Arguments are read before the window is checked, so a malformed call from another window gets
// the argument error, not the window error. Nothing reaches the editor state until both have
// passed.
void register_editor(desktop::CommandRequest& request) {
  auto state = request.state_arg<mcp::McpState>("state");
  if (!take(state, request)) return;
  auto connection_id = request.arg<std::string>("connectionId");
  if (!take(connection_id, request)) return;
  auto tools = read_with(request, "tools", editor::parse_tools_arg(request.args()));
  if (!tools) return;
  auto channel = request.channel_arg("channel");
  if (!take(channel, request)) return;
  // The extracted values, the channel included, are dropped unused.
  if (!is_main_window(request.window_label())) {
    request.reject(main_window_only_error());
    return;
  }
  editor::register_editor_connection((*state)->editor, std::move(*connection_id), std::move(*tools),
                                     std::move(*channel));
  request.resolve(nullptr);
}

void unregister_editor(desktop::CommandRequest& request) {
  auto state = request.state_arg<mcp::McpState>("state");
  if (!take(state, request)) return;
  auto connection_id = request.arg<std::string>("connectionId");
  if (!take(connection_id, request)) return;
  if (!is_main_window(request.window_label())) {
    request.reject(main_window_only_error());
    return;
  }
  editor::unregister_editor_connection((*state)->editor, *connection_id);
  request.resolve(nullptr);
}

// Passes on the page's reply with both the connection id and the call id. In tool_call.cpp,
// run_call waits on a pending entry stored under its call id.
void finish_editor_call(desktop::CommandRequest& request) {
  auto state = request.state_arg<mcp::McpState>("state");
  if (!take(state, request)) return;
  auto connection_id = request.arg<std::string>("connectionId");
  if (!take(connection_id, request)) return;
  auto id = request.arg<std::string>("id");
  if (!take(id, request)) return;
  auto reply = read_with(request, "result", editor::parse_editor_reply_arg(request.args()));
  if (!reply) return;
  if (!is_main_window(request.window_label())) {
    request.reject(main_window_only_error());
    return;
  }
  editor::finish_pending_call((*state)->editor, *connection_id, *id, std::move(*reply));
  request.resolve(nullptr);
}

void hand_over(const std::function<void(desktop::CommandRequest)>& owner, desktop::CommandRequest& request) {
  // Calling an empty std::function would throw, so a command without an owner is rejected by name
  // instead. With an owner, the request is moved away and must not be used here afterwards.
  if (owner) {
    owner(std::move(request));
  } else {
    request.reject("The command " + request.command() + " is not available in this build.");
  }
}

}  // namespace

// True means the name was known, not that the command succeeded: a rejected request also gives
// true. For an unknown name the request is left unanswered and false is returned.
bool dispatch_command(desktop::CommandRequest& request, const TaskCommandOwners& owners) {
  const std::string& name = request.command();
  if (name == "register_editor") {
    register_editor(request);
  } else if (name == "unregister_editor") {
    unregister_editor(request);
  } else if (name == "finish_editor_call") {
    finish_editor_call(request);
  } else if (name == "mcp_status") {
    hand_over(owners.mcp_status, request);
  } else if (name == "set_mcp_enabled") {
    hand_over(owners.set_mcp_enabled, request);
  } else if (name == "desktop_sign_in") {
    hand_over(owners.desktop_sign_in, request);
  } else {
    return false;
  }
  return true;
}

bool invoke_handler(desktop::CommandRequest& request) { return dispatch_command(request, default_task_owners()); }

}  // namespace app
