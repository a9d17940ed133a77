/*
 * Starts, stops and reports on the two MCP endpoints, HTTP and pipe, which share one access token.
 * The public coroutines take the state's lock and then work on its slot, which holds the running
 * server and the last error; start_locked and stop_locked expect that lock to be held already.
 * Failures are not thrown from here but stored as text in the slot, and current_mcp_status turns
 * the slot into the answer. At launch, apply_mcp_preference starts the endpoints unless the saved
 * marker keeps them off.
 */
#include "mcp/control.hpp"

#include "mcp/token_file.hpp"
#include "platform/process.hpp"
#include "runtime/runtime.hpp"

namespace mcp {
namespace {

constexpr std::string_view kReadPreferenceFailed = "Could not read the MCP preference. ";
constexpr std::string_view kSavePreferenceFailed = "Could not save the MCP preference. ";
constexpr std::string_view kStartFailed = "Could not start MCP. ";
constexpr std::string_view kNoPipeEndpoint = "the pipe endpoint is not available";

bool is_alive(const std::optional<EndpointTask>& task) { return task.has_value() && !task->is_finished(); }

std::string with_cause(std::string_view sentence, std::string_view cause) {
    std::string text(sentence);
    text += cause;
    return text;
}

// Waits for one endpoint task, at most `limit`; then aborts it and waits until
// the aborted task has ended.
boost::asio::awaitable<void> stop_task(EndpointTask& task, std::chrono::milliseconds limit) {
    const bool finished = co_await task.join_for(limit);
    if (finished) co_return;
    task.abort();
    (void)co_await task.join();
}

boost::asio::awaitable<void> start_locked(McpState& state, ServerSlot& slot) {
    // One live endpoint is enough to leave the server as it is: if the bind failed earlier and
    // only the pipe runs, enabling again does not retry the bind. Once both tasks have ended, a
    // new server takes the old one's place.
    if (slot.running_server && (is_alive(slot.running_server->http_task) || is_alive(slot.running_server->pipe_task))) {
        co_return;  // no restart: the same token stays in force
    }
    auto token = load_or_create_mcp_token(state.token_path);
    if (!token.ok()) {
        slot.last_error = with_cause(kStartFailed, token.error().text);
        co_return;
    }
    // The HTTP task shares this token, while the pipe and the router get children of it, so
    // stop_locked has a single token to cancel.
    rt::CancellationToken cancel;
    auto listener =
        bind_http_listener(rt::shared_runtime().executor(), state.settings.http_address, state.settings.http_port);

    if (!state.settings.start_pipe) {
        slot.last_error = with_cause(kStartFailed, kNoPipeEndpoint);
        co_return;
    }
    // Started before the HTTP task is spawned, so a pipe failure leaves no HTTP task behind to be
    // stopped.
    auto pipe = state.settings.start_pipe(token.value(), state.editor, cancel.child());
    if (!pipe) {
        // The listener, if bound, closes as it goes out of scope here.
        slot.last_error = with_cause(kStartFailed, pipe.error());
        co_return;
    }

    std::optional<EndpointTask> http_task;
    if (listener.ok()) {
        auto router = build_mcp_router(state.editor, token.value(), cancel.child(), state.settings.http);
        http_task.emplace(
            rt::shared_runtime().spawn(serve_mcp_http(std::move(listener).value(), std::move(router), cancel)));
    }
    // A bind failure is not an error: the pipe endpoint runs alone.
    slot.running_server = RunningMcpServer{
        std::move(token).value(),
        std::move(cancel),
        std::move(http_task),
        *std::move(pipe),
    };
}

boost::asio::awaitable<void> stop_locked(McpState& state, ServerSlot& slot) {
    if (!slot.running_server) co_return;
    RunningMcpServer server = std::move(*slot.running_server);
    slot.running_server.reset();
    // Cancelled ahead of both waits, so the endpoints wind down side by side. Each wait has its
    // own limit: with a stop_wait of 2 s and two slow tasks, the second abort comes about 4 s
    // after this.
    server.cancel.cancel();
    if (server.http_task) co_await stop_task(*server.http_task, state.settings.stop_wait);
    if (server.pipe_task) co_await stop_task(*server.pipe_task, state.settings.stop_wait);
}

}  // namespace

std::shared_ptr<McpState> new_mcp_state(std::filesystem::path token_path, McpSettings settings) {
    auto state = std::make_shared<McpState>();
    state->token_path = std::move(token_path);
    state->editor = editor::new_editor_bridge_state();
    state->settings = std::move(settings);
    return state;
}

// Reads the slot without locking, so the caller must hold the lock. The command is given only
// while the pipe lives and the token only while HTTP lives: after a failed bind, running is true
// and the command is set, but there is no token.
McpStatus current_mcp_status(const ServerSlot& slot) {
    McpStatus status;
    if (slot.running_server) {
        const RunningMcpServer& server = *slot.running_server;
        const bool http_alive = is_alive(server.http_task);
        const bool pipe_alive = is_alive(server.pipe_task);
        status.running = http_alive || pipe_alive;
        if (pipe_alive) {
            if (auto path = platform::executable_path(); path.ok()) status.command = path.value();
        }
        if (http_alive) status.token = server.token;
    }
    status.error = slot.last_error;
    return status;
}

std::optional<platform::OsError> save_mcp_preference(const McpState& state, bool enabled) {
    return write_mcp_preference(marker_path_for(state.token_path), enabled);
}

boost::asio::awaitable<void> apply_mcp_preference(McpState& state) {
    // Runs before the state is shared, so the unlocked check meets no one.
    auto marker = marker_exists(marker_path_for(state.token_path));
    // An unreadable marker starts nothing; the endpoints stay off and the status carries the
    // reason.
    if (!marker.ok()) {
        auto guard = co_await state.server.lock();
        state.slot.last_error = with_cause(kReadPreferenceFailed, marker.error().text);
        co_return;
    }
    // An existing marker means the endpoints were switched off; with no marker, as on a first
    // launch, they start.
    if (marker.value()) co_return;
    (void)co_await set_mcp_running(state, true);
}

// The lock is held until the status is taken, so the answer describes this change and not a later
// one.
boost::asio::awaitable<McpStatus> set_mcp_running(McpState& state, bool enabled) {
    auto guard = co_await state.server.lock();
    ServerSlot& slot = state.slot;
    slot.last_error.reset();
    // Saved before anything starts or stops: if saving fails, the endpoints stay as they were.
    if (auto failed = save_mcp_preference(state, enabled)) {
        slot.last_error = with_cause(kSavePreferenceFailed, failed->text);
    } else if (enabled) {
        co_await start_locked(state, slot);
    } else {
        co_await stop_locked(state, slot);
    }
    co_return current_mcp_status(slot);
}

// Leaves the saved preference alone, so endpoints that were on at exit start again at the next
// launch.
boost::asio::awaitable<void> stop_mcp_endpoints(McpState& state) {
    auto guard = co_await state.server.lock();
    co_await stop_locked(state, state.slot);
}

boost::asio::awaitable<McpStatus> read_mcp_status(McpState& state) {
    auto guard = co_await state.server.lock();
    co_return current_mcp_status(state.slot);
}

}  // namespace mcp
