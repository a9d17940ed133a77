// The owners of the three task commands. Each spawns its work on the shared
// run time and answers through the request.
#include "app/commands.hpp"

#if KT_HAVE_MCP_COMMANDS
#include "mcp/commands.hpp"
#endif
#if KT_HAVE_SIGN_IN
#include "sign_in/command.hpp"
#endif

namespace app {

namespace {

// Until a command's owner is linked into this build, its call is answered with
// a clear rejection (one marked place).
void not_available(desktop::CommandRequest request) {
  request.reject("The command " + request.command() + " is not available yet.");
}

}  // namespace

const TaskCommandOwners& default_task_owners() {
  static const TaskCommandOwners owners = [] {
    TaskCommandOwners o;
#if KT_HAVE_MCP_COMMANDS
    o.mcp_status = [](desktop::CommandRequest r) { mcp::run_mcp_status(std::move(r)); };
    o.set_mcp_enabled = [](desktop::CommandRequest r) { mcp::run_set_mcp_enabled(std::move(r)); };
#else
    o.mcp_status = not_available;  // TODO(lead): wire mcp::run_mcp_status
    o.set_mcp_enabled = not_available;  // TODO(lead): wire mcp::run_set_mcp_enabled
#endif
#if KT_HAVE_SIGN_IN
    o.desktop_sign_in = [](desktop::CommandRequest r) { sign_in::run_desktop_sign_in(std::move(r)); };
#else
    o.desktop_sign_in = not_available;  // TODO(lead): wire sign_in::run_desktop_sign_in
#endif
    (void)not_available;
    return o;
  }();
  return owners;
}

}  // namespace app
