#pragma once
// The MCP settings the program runs with: production values, with the pipe
// endpoint (a library built after MCP control) plugged in here.
#include "mcp/control.hpp"

namespace app {
mcp::McpSettings mcp_settings();
}
