#include "mcp_pipe/pipe_server.hpp"

#include <cerrno>
#include <utility>
#include <variant>

#include "mcp_pipe/pipe_name.hpp"
#include "platform/memory.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"

namespace mcp_pipe {

namespace asio = boost::asio;
using AcceptResult = platform::Result<platform::LocalSocket>;

namespace {

using AcceptStash = std::optional<AcceptResult>;

// One accept, kept in `stash` the moment it completes: when another wait wins
// the pass at the same time, the connection is not lost but served by the
// next pass. A cancelled accept leaves the stash empty.
asio::awaitable<void> accept_into(std::shared_ptr<platform::LocalListener> listener,
                                  std::shared_ptr<AcceptStash> stash) {
    // Each connection is driven by a worker of its own choosing, where its
    // session then runs whole.
    AcceptResult accepted = co_await listener->accept(rt::shared_runtime().executor());
    if (!accepted && accepted.error().code == ECANCELED) co_return;
    stash->emplace(std::move(accepted));
}

// Each session's token is a child of the endpoint's, so a stop is already
// ending them; the endpoint's task ends once they are all gone, so nothing of
// the endpoint outlives it. (A stop that gives up waiting aborts the task.)
asio::awaitable<void> wait_for_sessions(rt::TaskSet& sessions) {
    while (!sessions.empty()) co_await sessions.next_finished();
}

}  // namespace

platform::Result<std::shared_ptr<platform::LocalListener>> listen_pipe(std::string_view token) {
    auto path = platform::local_socket_path(pipe_name_for_token(token));
    if (!path) return std::move(path).error();
    auto listener = platform::LocalListener::listen(path.value(), rt::shared_runtime().executor());
    if (!listener) return std::move(listener).error();
    // Shared ownership, because the accept loop and each accept_into coroutine hold the listener.
    return std::make_shared<platform::LocalListener>(std::move(listener).value());
}

platform::Result<PipeTask> start_pipe_server(std::string token, editor::EditorBridgePtr editor,
                                             rt::CancellationToken cancel, PipeServerOptions options) {
    auto listener = listen_pipe(token);
    if (!listener) return std::move(listener).error();
    return rt::spawn(
        accept_pipe_connections(std::move(listener).value(), std::move(editor), std::move(cancel), std::move(options)));
}

asio::awaitable<PipeTaskResult> accept_pipe_connections(std::shared_ptr<platform::LocalListener> listener,
                                                        editor::EditorBridgePtr editor, rt::CancellationToken cancel,
                                                        PipeServerOptions options) {
    rt::TaskSet sessions;
    platform::BurstMemoryRelease memory;
    auto stash = std::make_shared<AcceptStash>();

    for (;;) {
        if (!stash->has_value()) {
            if (sessions.empty()) {
                auto first = co_await rt::select_random(cancel.cancelled(), accept_into(listener, stash));
                if (first.index() == 0) co_return std::nullopt;
            } else {
                auto first = co_await rt::select_random(cancel.cancelled(), sessions.next_finished(),
                                                        accept_into(listener, stash));
                if (first.index() == 0) {
                    co_await wait_for_sessions(sessions);
                    co_return std::nullopt;
                }
                if (first.index() == 1) {  // a session ended; its outcome is of no interest
                    memory.closed();
                    continue;
                }
            }
            if (!stash->has_value()) continue;
        }

        AcceptResult accepted = std::move(**stash);
        stash->reset();
        if (!accepted) co_return std::move(accepted).error();
        auto executor = accepted.value().get_executor();
        memory.opened();
        sessions.spawn(executor, serve_pipe_connection(std::move(accepted).value(), editor, cancel.child(), options));
    }
}

asio::awaitable<void> serve_pipe_connection(platform::LocalSocket socket, editor::EditorBridgePtr editor,
                                            rt::CancellationToken cancel, PipeServerOptions options) {
    auto handler = std::make_shared<mcp::McpHandler>(std::move(editor), options.handler);
    auto start = co_await mcp_protocol::serve_line_session(mcp_protocol::make_byte_stream(std::move(socket)),
                                                           std::move(handler), std::move(cancel), options.line);
    if (!start.session) co_return;  // initialisation failed or was abandoned
    co_await start.session->wait();
}

}  // namespace mcp_pipe
