/*
 * Supplies default MCP settings with the pipe library's starter filled in.
 */
#include "pipe_starter.hpp"

#include "mcp_pipe/pipe_starter.hpp"

namespace app {

mcp::McpSettings mcp_settings() {
    mcp::McpSettings settings;
    settings.start_pipe = mcp_pipe::pipe_starter();
    return settings;
}

}  // namespace app
