#pragma once
// What a server supplies to the MCP library: who it is and its tools. The
// library answers everything else itself (initialize, ping, server/discover,
// -32601 for methods outside the tools capability) and never lets a handler
// see the transport.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "mcp_protocol/jsonrpc.hpp"
#include "runtime/cancellation.hpp"

#include "runtime/result.hpp"

namespace mcp_protocol {

// A ListToolsResult object ({"tools": [...]}), or a JSON-RPC error.
using ListToolsOutcome = rt::Result<Json, RpcError>;

class Handler {
public:
    virtual ~Handler() = default;

    // {"name", "version", "capabilities": {...}, "instructions"?}. "capabilities"
    // and "instructions" go to their own result fields; every other key (name,
    // version, title, ...) makes up serverInfo. Called for initialize and
    // server/discover, and for the server identity of modern results.
    virtual Json server_info() = 0;

    // tools/list; `params` is the request's params object (an empty object when
    // it had none).
    virtual boost::asio::awaitable<ListToolsOutcome> list_tools(const Json& params) = 0;

    // The tools/list result as compact JSON text when it is ready now, which
    // the library then answers without waiting; null: ask list_tools.
    virtual std::shared_ptr<const std::string> ready_tool_list() { return nullptr; }

    // tools/call; answers a CallToolResult object. `cancel` fires when the
    // client cancels the request; whatever is answered after that is dropped.
    virtual boost::asio::awaitable<Json> call_tool(std::string name, std::optional<Json> arguments,
                                                   rt::CancellationToken cancel) = 0;

    // tools/call with the CallToolResult as compact JSON text (what
    // encode_compact makes of call_tool's value, which is the default). A
    // handler whose results can be large writes the text itself, so a result
    // is not built as a value only to be written out again.
    virtual boost::asio::awaitable<std::string> call_tool_text(std::string name, std::optional<Json> arguments,
                                                               rt::CancellationToken cancel) {
        co_return encode_compact(co_await call_tool(std::move(name), std::move(arguments), std::move(cancel)));
    }
};

}  // namespace mcp_protocol
