#include "app/commands.hpp"

#include <functional>
#include <optional>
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
    if (result) return *std::move(result);
    request.reject(result.error().missing_key ? request.missing_arg_text(key)
                                              : request.invalid_arg_text(key, result.error().reason));
    return std::nullopt;
}

// A command's work once its arguments are read; the values it was given are
// dropped unused when it does not run.
using Action = std::function<void()>;
// Reads a command's arguments in order and returns its work, or rejects the
// request for the first argument that is wrong and returns nothing.
using Reader = std::optional<Action> (*)(desktop::CommandRequest&, const TaskCommandOwners&);

// Every command belongs to the main window. The editor's commands are checked
// here once their arguments are read; a task command's owner checks in its
// task, after the state it reads first.
enum class WindowRule { main_only, owner_checks };

struct CommandRow {
    std::string_view name;
    WindowRule window;
    Reader read;
};

std::optional<Action> register_editor(desktop::CommandRequest& request, const TaskCommandOwners&) {
    auto state = request.state_arg<mcp::McpState>("state");
    if (!desktop::has_or_reject(state, request)) return std::nullopt;
    auto connection_id = request.arg<std::string>("connectionId");
    if (!desktop::has_or_reject(connection_id, request)) return std::nullopt;
    auto tools = read_with(request, "tools", editor::parse_tools_arg(request.args()));
    if (!tools) return std::nullopt;
    auto channel = request.channel_arg("channel");
    if (!desktop::has_or_reject(channel, request)) return std::nullopt;
    return [&request, state = *state, connection_id = std::move(*connection_id), tools = std::move(*tools),
            channel = *channel]() mutable {
        editor::register_editor_connection(state->editor, std::move(connection_id), std::move(tools),
                                           std::move(channel));
        request.resolve(nullptr);
    };
}

std::optional<Action> unregister_editor(desktop::CommandRequest& request, const TaskCommandOwners&) {
    auto state = request.state_arg<mcp::McpState>("state");
    if (!desktop::has_or_reject(state, request)) return std::nullopt;
    auto connection_id = request.arg<std::string>("connectionId");
    if (!desktop::has_or_reject(connection_id, request)) return std::nullopt;
    return [&request, state = *state, connection_id = std::move(*connection_id)] {
        editor::unregister_editor_connection(state->editor, connection_id);
        request.resolve(nullptr);
    };
}

std::optional<Action> finish_editor_call(desktop::CommandRequest& request, const TaskCommandOwners&) {
    auto state = request.state_arg<mcp::McpState>("state");
    if (!desktop::has_or_reject(state, request)) return std::nullopt;
    auto connection_id = request.arg<std::string>("connectionId");
    if (!desktop::has_or_reject(connection_id, request)) return std::nullopt;
    auto id = request.arg<std::string>("id");
    if (!desktop::has_or_reject(id, request)) return std::nullopt;
    auto reply = read_with(request, "result", editor::parse_editor_reply_arg(request.args()));
    if (!reply) return std::nullopt;
    return [&request, state = *state, connection_id = std::move(*connection_id), id = std::move(*id),
            reply = std::move(*reply)]() mutable {
        editor::finish_pending_call(state->editor, connection_id, id, std::move(reply));
        request.resolve(nullptr);
    };
}

// A task command reads nothing here: its owner takes the whole request.
template <std::function<void(desktop::CommandRequest)> TaskCommandOwners::*owner>
std::optional<Action> hand_over(desktop::CommandRequest& request, const TaskCommandOwners& owners) {
    return [&request, &owners] {
        if (const auto& take_request = owners.*owner) {
            take_request(std::move(request));
        } else {
            request.reject("The command " + request.command() + " is not available in this build.");
        }
    };
}

constexpr CommandRow kCommands[] = {
    {"register_editor", WindowRule::main_only, register_editor},
    {"unregister_editor", WindowRule::main_only, unregister_editor},
    {"finish_editor_call", WindowRule::main_only, finish_editor_call},
    {"mcp_status", WindowRule::owner_checks, hand_over<&TaskCommandOwners::mcp_status>},
    {"set_mcp_enabled", WindowRule::owner_checks, hand_over<&TaskCommandOwners::set_mcp_enabled>},
    {"desktop_sign_in", WindowRule::owner_checks, hand_over<&TaskCommandOwners::desktop_sign_in>},
};

}  // namespace

bool dispatch_command(desktop::CommandRequest& request, const TaskCommandOwners& owners) {
    const std::string& name = request.command();
    for (const CommandRow& row : kCommands) {
        if (row.name != name) continue;
        const std::optional<Action> action = row.read(request, owners);
        if (!action) return true;
        if (row.window == WindowRule::main_only && !is_main_window(request.window_label())) {
            request.reject(main_window_only_error());
            return true;
        }
        (*action)();
        return true;
    }
    return false;
}

bool invoke_handler(desktop::CommandRequest& request) { return dispatch_command(request, default_task_owners()); }

}  // namespace app
