#pragma once
// The local MCP endpoint: a per-user socket named after the access token, one
// MCP session with its own McpHandler per client, every session sharing the
// one EditorBridgeState.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "editor/bridge.hpp"
#include "mcp/handler.hpp"
#include "mcp_protocol/line_transport.hpp"
#include "platform/local_socket.hpp"
#include "platform/os_error.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/task.hpp"

namespace mcp_pipe {

// The accept task's result: nullopt when it ended by cancellation, else the
// OS error that ended it.
using PipeTaskResult = std::optional<platform::OsError>;
using PipeTask = rt::TaskHandle<PipeTaskResult>;

// Production uses the defaults; tests shrink the line transport's limits or
// the handler's waits.
struct PipeServerOptions {
    mcp_protocol::LineSessionOptions line;
    mcp::McpHandlerSettings handler;
};

// The listener for pipe_name_for_token(token) in the per-user runtime
// directory; EACCES while a live endpoint holds the name.
platform::Result<std::shared_ptr<platform::LocalListener>> listen_pipe(std::string_view token);

// Listens under pipe_name_for_token(token) and spawns the accept task on the
// shared run time; the listener exists before this returns. A live endpoint of
// the same name makes it fail with EACCES ("Permission denied (os error 13)"),
// and then nothing runs.
platform::Result<PipeTask> start_pipe_server(std::string token, editor::EditorBridgePtr editor,
                                             rt::CancellationToken cancel, PipeServerOptions options = {});

// The accept task: serves connections until `cancel` fires (nullopt) or
// accepting fails (that error). Each pass waits for the first of the
// cancellation, a session's end, and a connection. Every session still running
// when it ends is aborted.
boost::asio::awaitable<PipeTaskResult> accept_pipe_connections(std::shared_ptr<platform::LocalListener> listener,
                                                               editor::EditorBridgePtr editor,
                                                               rt::CancellationToken cancel,
                                                               PipeServerOptions options = {});

// One client: an McpHandler over the line transport until the client leaves
// or `cancel` fires. Its outcome is dropped.
boost::asio::awaitable<void> serve_pipe_connection(platform::LocalSocket socket, editor::EditorBridgePtr editor,
                                                   rt::CancellationToken cancel, PipeServerOptions options = {});

}  // namespace mcp_pipe
