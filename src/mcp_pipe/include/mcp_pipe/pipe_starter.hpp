#pragma once
// The pipe endpoint in the shape MCP control starts it (McpSettings::start_pipe).
#include "mcp/control.hpp"
#include "mcp_pipe/pipe_server.hpp"

namespace mcp_pipe {

// A starter that runs start_pipe_server's endpoint as an EndpointTask; a start
// error becomes its text ("Permission denied (os error 13)" while the name is
// held). The accept task's own error is dropped, as control drops it.
mcp::PipeStarter pipe_starter(PipeServerOptions options = {});

}  // namespace mcp_pipe
