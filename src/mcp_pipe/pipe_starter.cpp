/*
 * Adapts the pipe server to the callback MCP control starts it with: the listener is made during
 * the call, and the accept loop then runs as a spawned task.
 */
#include "mcp_pipe/pipe_starter.hpp"

#include "runtime/runtime.hpp"

namespace mcp_pipe {

namespace {

// Awaits the accept loop and discards its result, giving a coroutine that returns nothing.
boost::asio::awaitable<void> run_endpoint(std::shared_ptr<platform::LocalListener> listener,
                                          editor::EditorBridgePtr editor, rt::CancellationToken cancel,
                                          PipeServerOptions options) {
    co_await accept_pipe_connections(std::move(listener), std::move(editor), std::move(cancel), std::move(options));
}

}  // namespace

mcp::PipeStarter pipe_starter(PipeServerOptions options) {
    // The options are copied for each start, so one starter can be called repeatedly.
    return [options](std::string token, editor::EditorBridgePtr editor,
                     rt::CancellationToken cancel) -> mcp::PipeStartResult {
        auto listener = listen_pipe(token);
        if (!listener) return listener.error().text;
        return rt::spawn(run_endpoint(std::move(listener).value(), std::move(editor), std::move(cancel), options));
    };
}

}  // namespace mcp_pipe
