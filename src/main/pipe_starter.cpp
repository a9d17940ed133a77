#include "pipe_starter.hpp"

#if KT_HAVE_PIPE_SERVER
#include "mcp_pipe/pipe_starter.hpp"
#endif

namespace app {

mcp::McpSettings mcp_settings() {
  mcp::McpSettings settings;
#if KT_HAVE_PIPE_SERVER
  settings.start_pipe = mcp_pipe::pipe_starter();
#else
  settings.start_pipe = [](std::string, editor::EditorBridgePtr, rt::CancellationToken) -> mcp::PipeStartResult {
    return std::string("The pipe endpoint is not in this build.");
  };
#endif
  return settings;
}

}  // namespace app
