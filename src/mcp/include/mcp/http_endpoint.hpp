#pragma once
// The loopback HTTP endpoint: the router ("/mcp" to the streamable HTTP
// transport, everything behind require_bearer_token), the serving task with
// its graceful shutdown, and the listener that must own its port.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "editor/bridge.hpp"
#include "mcp_protocol/handler.hpp"
#include "platform/os_error.hpp"
#include "runtime/cancellation.hpp"

namespace mcp {

inline constexpr std::size_t kMcpBodyLimit = 22'020'096;

// Timings that tests shorten; the defaults are the production values.
struct HttpEndpointSettings {
    std::chrono::milliseconds session_idle{std::chrono::seconds(300)};
    std::chrono::milliseconds initialize_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    std::chrono::milliseconds retry{std::chrono::seconds(3)};
    std::chrono::milliseconds accept_retry{std::chrono::seconds(1)};
};

class McpRouter;
using McpRouterPtr = std::shared_ptr<McpRouter>;

// Open MCP sessions of the router's transport.
std::size_t mcp_session_count(const McpRouter& router);

// One McpHandler per MCP session, all sharing `editor`; "Bearer " + token is
// the only authorization accepted; `cancel` ends the transport's streams.
McpRouterPtr build_mcp_router(editor::EditorBridgePtr editor, std::string_view token, rt::CancellationToken cancel,
                              const HttpEndpointSettings& settings = {});

// The same router around another handler factory (tests and benchmarks).
McpRouterPtr build_mcp_router_with(std::function<std::shared_ptr<mcp_protocol::Handler>()> make_handler,
                                   std::string_view token, rt::CancellationToken cancel,
                                   const HttpEndpointSettings& settings = {});

// Serves the router on `listener` until `cancel` fires, then stops accepting,
// lets each connection finish its request in progress and completes when the
// last one has closed. Dropping the task closes the listener and every
// connection.
boost::asio::awaitable<void> serve_mcp_http(boost::asio::ip::tcp::acceptor listener, McpRouterPtr router,
                                            rt::CancellationToken cancel);

// A listener on address:port; a port another socket listens on fails the
// bind, connections of an earlier run in TIME_WAIT do not. Port 0 picks a free
// one.
platform::Result<boost::asio::ip::tcp::acceptor> bind_http_listener(const boost::asio::any_io_executor& executor,
                                                                   std::string_view address, unsigned short port);

}  // namespace mcp
