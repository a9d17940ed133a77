/*
 * Answers MCP requests with the tools that the editor page has registered, and forwards tool calls
 * to that page. The handler keeps no tool list of its own: each request asks the shared editor
 * bridge state, so a new registration is seen by the next request. Listing may wait for a page to
 * register, and calls are bounded by the call timeout from the settings.
 */
#include "mcp/handler.hpp"

#include <utility>

#include "editor/tool_result.hpp"
#include "runtime/time.hpp"

namespace mcp {

using nlohmann::json;

json mcp_server_info() {
    // The empty object under "tools" has to be json::object(), because a default-made json value
    // would be written as null.
    return json{
        {"name", "kinetrope-desktop"},
        {"version", "0.1.5"},
        {"capabilities", json{{"tools", json::object()}}},
        {"instructions",
         "Use get_editor_state to read the open Kinetrope canvas before editing. Use "
         "get_motion_design_skill for animation guidance. MCP cannot export files. Use the "
         "editor to export."},
    };
}

McpHandler::McpHandler(std::shared_ptr<editor::EditorBridgeState> editor, McpHandlerSettings settings)
    : editor_(std::move(editor)), settings_(settings) {}

json McpHandler::server_info() { return mcp_server_info(); }

// Answers at once from the registration when there is one, and otherwise waits for a page. With
// the default list_wait, a page that registers after 3 s still gets its tools listed, while 10 s
// without one ends in an error.
boost::asio::awaitable<mcp_protocol::ListToolsOutcome> McpHandler::list_tools(const json&) {
    // The cursor is ignored: the whole list, no paging.
    if (auto ready = editor::registered_tool_list(editor_)) co_return ready->result;
    // Not watching the request's cancellation: only a registration or the
    // deadline ends the wait (or the library dropping the request).
    auto tools = co_await rt::timeout(settings_.list_wait, editor::wait_for_editor(editor_));
    // No value means that the deadline passed first; the client gets an RPC error rather than an
    // empty list.
    if (!tools) {
        co_return mcp_protocol::RpcError{mcp_protocol::rpc_code::internal_error,
                                         std::string(editor::kEditorStillOpening), std::nullopt};
    }
    json list = json::array();
    for (const editor::ToolDescriptor& tool : *tools) list.push_back(editor::tool_descriptor_to_json(tool));
    co_return json{{"tools", std::move(list)}};
}

// Never waits: null means that no page has registered yet, and list_tools is the method that waits
// for one.
std::shared_ptr<const std::string> McpHandler::ready_tool_list() {
    auto ready = editor::registered_tool_list(editor_);
    if (!ready) return nullptr;
    // Shares the registration's list; the text lives as long as either.
    return std::shared_ptr<const std::string>(ready, &ready->text);
}

boost::asio::awaitable<json> McpHandler::call_tool(std::string name, std::optional<json> arguments,
                                                   rt::CancellationToken cancel) {
    co_return co_await editor::forward_tool_call(editor_, std::move(name), std::move(arguments), std::move(cancel),
                                                 settings_.call_timeout);
}

// Takes the same arguments and timeout as call_tool, but returns the result as text instead of a
// json value.
boost::asio::awaitable<std::string> McpHandler::call_tool_text(std::string name, std::optional<json> arguments,
                                                               rt::CancellationToken cancel) {
    co_return co_await editor::forward_tool_call_text(editor_, std::move(name), std::move(arguments), std::move(cancel),
                                                      settings_.call_timeout);
}

}  // namespace mcp
