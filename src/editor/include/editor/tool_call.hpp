#pragma once
// The tools/call flow: forward one agent's call to the registered page and
// turn the page's reply (or its absence) into a CallToolResult.
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "editor/bridge.hpp"
#include "runtime/cancellation.hpp"

namespace editor {

// How long a forwarded call waits for the page's reply, from the send.
inline constexpr std::chrono::milliseconds kCallTimeout{28'000};

// A fresh random version-4 UUID: 36 lowercase hexadecimal characters with hyphens.
std::string new_call_id();

// Always a CallToolResult: failures are tool results with isError true. When
// `cancel` fires first the result is the cancellation sentence (which the MCP
// library does not send) and a call that reached the page is cancelled there.
boost::asio::awaitable<nlohmann::json> forward_tool_call(EditorBridgePtr state, std::string name,
                                                         std::optional<nlohmann::json> arguments,
                                                         rt::CancellationToken cancel,
                                                         std::chrono::milliseconds call_timeout = kCallTimeout);

// The same call with the result as its compact JSON text (what compact_json
// makes of forward_tool_call's value).
boost::asio::awaitable<std::string> forward_tool_call_text(EditorBridgePtr state, std::string name,
                                                           std::optional<nlohmann::json> arguments,
                                                           rt::CancellationToken cancel,
                                                           std::chrono::milliseconds call_timeout = kCallTimeout);

}  // namespace editor
