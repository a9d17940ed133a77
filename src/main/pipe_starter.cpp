#include "pipe_starter.hpp"

#if KT_HAVE_PIPE_SERVER
#include "mcp_pipe/pipe_server.hpp"
#endif

namespace app {

#if KT_HAVE_PIPE_SERVER
namespace {

// The pipe's accept task seen as MCP control's endpoint task: aborting the
// follower (its frame is dropped) aborts the accept task with it.
struct AbortOnDrop {
  AbortOnDrop() = default;
  AbortOnDrop(const AbortOnDrop&) = delete;
  AbortOnDrop& operator=(const AbortOnDrop&) = delete;
  mcp_pipe::PipeTask task;
  ~AbortOnDrop() {
    if (!task.is_finished()) task.abort();
  }
};

boost::asio::awaitable<void> follow(std::shared_ptr<AbortOnDrop> guard) { co_await guard->task.join(); }

mcp::PipeStartResult start_pipe(std::string token, editor::EditorBridgePtr editor, rt::CancellationToken cancel) {
  auto started = mcp_pipe::start_pipe_server(std::move(token), std::move(editor), std::move(cancel));
  if (!started) return started.error().text;
  auto guard = std::make_shared<AbortOnDrop>();
  guard->task = std::move(started).value();
  return rt::shared_runtime().spawn(follow(std::move(guard)));
}

}  // namespace
#endif

mcp::McpSettings mcp_settings() {
  mcp::McpSettings settings;
#if KT_HAVE_PIPE_SERVER
  settings.start_pipe = start_pipe;
#else
  // TODO(lead): the pipe endpoint is not in this build yet.
  settings.start_pipe = [](std::string, editor::EditorBridgePtr, rt::CancellationToken) -> mcp::PipeStartResult {
    return std::string("The pipe endpoint is not built yet.");
  };
#endif
  return settings;
}

}  // namespace app
