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
// A request's header and body must arrive within this; an idle keep-alive
// connection waits no longer for its next request.
inline constexpr std::chrono::milliseconds kRequestReadDeadline{std::chrono::seconds(30)};
// A client must take some of an answer within this, or its connection closes.
inline constexpr std::chrono::milliseconds kAnswerWriteIdle{std::chrono::seconds(30)};
// Open connections, well below the descriptor limit. At the cap the oldest
// connection that waits for a request makes room; when none waits, a new
// connection is closed at once.
inline constexpr std::size_t kMaxHttpConnections = 2048;

// Limits that tests shorten; the defaults are the production values.
struct HttpEndpointSettings {
    std::chrono::milliseconds session_idle{std::chrono::seconds(300)};
    std::chrono::milliseconds initialize_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    std::chrono::milliseconds retry{std::chrono::seconds(3)};
    std::chrono::milliseconds accept_retry{std::chrono::seconds(1)};
    std::chrono::milliseconds read_deadline = kRequestReadDeadline;
    std::chrono::milliseconds write_idle = kAnswerWriteIdle;
    std::size_t max_connections = kMaxHttpConnections;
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

// Serves the router on `listener`, within its connection cap and its read and
// write deadlines, until `cancel` fires, then stops accepting,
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
