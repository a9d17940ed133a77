#pragma once
// The MCP server handler of every session and pipe client: who the server is,
// the page's tools, and tool calls forwarded to the page through the bridge.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "editor/bridge.hpp"
#include "editor/tool_call.hpp"
#include "mcp_protocol/handler.hpp"
#include "runtime/cancellation.hpp"

namespace mcp {

struct McpHandlerSettings {
    // How long tools/list waits for a page to register.
    std::chrono::milliseconds list_wait{10'000};
    // How long tools/call waits for the page's reply.
    std::chrono::milliseconds call_timeout{editor::kCallTimeout};
};

// The server information: name, version, the tools capability only, instructions.
nlohmann::json mcp_server_info();

class McpHandler : public mcp_protocol::Handler {
public:
    explicit McpHandler(std::shared_ptr<editor::EditorBridgeState> editor, McpHandlerSettings settings = {});

    nlohmann::json server_info() override;
    boost::asio::awaitable<mcp_protocol::ListToolsOutcome> list_tools(const nlohmann::json& params) override;
    std::shared_ptr<const std::string> ready_tool_list() override;
    boost::asio::awaitable<nlohmann::json> call_tool(std::string name, std::optional<nlohmann::json> arguments,
                                                     rt::CancellationToken cancel) override;
    // The page's data is written once, straight into the result's text.
    boost::asio::awaitable<std::string> call_tool_text(std::string name, std::optional<nlohmann::json> arguments,
                                                       rt::CancellationToken cancel) override;

private:
    std::shared_ptr<editor::EditorBridgeState> editor_;
    McpHandlerSettings settings_;
};

}  // namespace mcp
