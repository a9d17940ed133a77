// The owners of the three task commands. Each spawns its work on the shared
// run time and answers through the request.
#include "app/commands.hpp"

#include "mcp/commands.hpp"
#include "sign_in/command.hpp"

namespace app {

const TaskCommandOwners& default_task_owners() {
    static const TaskCommandOwners owners = [] {
        TaskCommandOwners o;
        o.mcp_status = [](desktop::CommandRequest r) { mcp::run_mcp_status(std::move(r)); };
        o.set_mcp_enabled = [](desktop::CommandRequest r) { mcp::run_set_mcp_enabled(std::move(r)); };
        o.desktop_sign_in = [](desktop::CommandRequest r) { sign_in::run_desktop_sign_in(std::move(r)); };
        return o;
    }();
    return owners;
}

}  // namespace app
