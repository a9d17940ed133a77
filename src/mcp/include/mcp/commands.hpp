#pragma once
// The page's two MCP task commands. Each moves the request into a task on the
// shared run time, extracts its arguments, applies the main-window rule and
// answers the McpStatus JSON through the request.
#include <string_view>

#include <filesystem>

#include "desktop/command_request.hpp"
#include "mcp/control.hpp"

namespace mcp {

void run_mcp_status(desktop::CommandRequest request);
void run_set_mcp_enabled(desktop::CommandRequest request);

// The setup step's MCP part: builds McpState from the token path, runs the
// start-up to its end on the shared run time (blocking the calling thread,
// which must not be one of the run time's), has the endpoints stopped when the
// application exits, then registers the state as managed state. False when an
// McpState was already managed.
bool set_up_mcp_state(const desktop::AppHandle& app, std::filesystem::path token_path, McpSettings settings);

}  // namespace mcp
