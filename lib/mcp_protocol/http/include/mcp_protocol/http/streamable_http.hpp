#pragma once
// The MCP streamable HTTP transport, server side, for both protocol eras:
// legacy sessions (initialize mints Mcp-Session-Id; GET opens the session's
// event stream; DELETE ends it) and the stateless modern revision (POST only,
// header checks against the body). It serves one HTTP request at a time handed
// over by a connection loop, which owns the socket and any routing in front.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_protocol/handler.hpp"
#include "mcp_protocol/http/connection.hpp"
#include "runtime/cancellation.hpp"

namespace mcp_protocol::http {

struct SessionSettings {
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(300)};
    // A new session whose initialize has no answer by then is closed.
    std::chrono::milliseconds initialize_timeout{std::chrono::seconds(60)};
};

struct TransportSettings {
    // The transport's own Host check; a name without a port allows any port.
    std::vector<std::string> allowed_hosts{"localhost", "127.0.0.1", "::1"};
    // Empty: the Origin check is off.
    std::vector<std::string> allowed_origins;
    std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
    std::chrono::milliseconds retry{std::chrono::seconds(3)};
    std::size_t body_limit = 4 * 1024 * 1024;
    // Each write of an answer must make progress within this, or the
    // connection is closed: a client that reads nothing cannot pin it.
    std::chrono::milliseconds write_idle{std::chrono::seconds(30)};
    // Cancelling it ends every open event stream.
    rt::CancellationToken cancel;
};

using HandlerFactory = std::function<std::shared_ptr<Handler>()>;

class StreamableHttpService {
public:
    StreamableHttpService(HandlerFactory factory, SessionSettings sessions, TransportSettings settings);
    ~StreamableHttpService();
    StreamableHttpService(const StreamableHttpService&) = delete;
    StreamableHttpService& operator=(const StreamableHttpService&) = delete;

    // Serves the request whose header `connection` has read (the body is read
    // here, within the body limit and under the deadline the connection loop
    // set for reading the request) and writes the whole response. Answers
    // false when the connection must be closed afterwards.
    boost::asio::awaitable<bool> serve(Connection& connection);

    std::size_t session_count() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace mcp_protocol::http
