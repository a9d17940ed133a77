#pragma once
// MCP control: McpState, the server slot behind its fair lock, the one start
// and stop flow, and the status both page commands answer.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "editor/bridge.hpp"
#include "mcp/http_endpoint.hpp"
#include "mcp/status.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/fair_lock.hpp"
#include "runtime/task.hpp"

#include "runtime/result.hpp"

namespace mcp {

using EndpointTask = rt::TaskHandle<void>;

// Starts the pipe endpoint: the running task, or the error text that prevented
// the start (the OS's message, for instance when the name is still held).
using PipeStartResult = rt::Result<EndpointTask, std::string>;
using PipeStarter =
    std::function<PipeStartResult(std::string token, editor::EditorBridgePtr editor, rt::CancellationToken cancel)>;

// The seams of the start and stop flow. Production values are the defaults,
// except `start_pipe`, which the program supplies (the pipe endpoint lives in a
// library built after this one).
struct McpSettings {
    PipeStarter start_pipe;
    std::string http_address = "127.0.0.1";
    unsigned short http_port = 17845;
    std::chrono::milliseconds stop_wait{2000};  // per endpoint task, then abort
    HttpEndpointSettings http;
};

struct RunningMcpServer {
    std::string token;
    rt::CancellationToken cancel;
    std::optional<EndpointTask> http_task;
    std::optional<EndpointTask> pipe_task;
};

struct ServerSlot {
    std::optional<RunningMcpServer> running_server;
    std::optional<std::string> last_error;
};

struct McpState {
    std::filesystem::path token_path;
    editor::EditorBridgePtr editor;
    // `slot` is touched only while `server` is held.
    rt::FairLock server;
    ServerSlot slot;
    McpSettings settings;
};

std::shared_ptr<McpState> new_mcp_state(std::filesystem::path token_path, McpSettings settings = {});

// Start-up: leaves the endpoints off when the marker is present, else starts
// them. The outcome is recorded in the state.
boost::asio::awaitable<void> apply_mcp_preference(McpState& state);

// The one start and stop flow, serialised by the server lock.
boost::asio::awaitable<McpStatus> set_mcp_running(McpState& state, bool enabled);

// The status of the slot; the caller holds the lock.
McpStatus current_mcp_status(const ServerSlot& slot);

// Saves the preference: enabled removes the marker, disabled writes it.
std::optional<platform::OsError> save_mcp_preference(const McpState& state, bool enabled);

// Stops the endpoints as a stop request does, but leaves the saved preference
// alone: for the end of the process, so that a restarted image finds the port
// and the socket free and starts them again.
boost::asio::awaitable<void> stop_mcp_endpoints(McpState& state);

// Waits for the lock and reports (the page's mcp_status).
boost::asio::awaitable<McpStatus> read_mcp_status(McpState& state);

}  // namespace mcp
