#pragma once
// The page's six commands: the table, argument extraction in order, the
// main-window rule, and the hand-over to each command's owner.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/command_request.hpp"

namespace app {

// The JSON string "The command belongs to the main editor window.".
nlohmann::json main_window_only_error();
bool is_main_window(const std::string& label);

// Where the task commands go; each owner takes the whole request and answers
// it later from the async run time.
struct TaskCommandOwners {
    std::function<void(desktop::CommandRequest)> mcp_status;
    std::function<void(desktop::CommandRequest)> set_mcp_enabled;
    std::function<void(desktop::CommandRequest)> desktop_sign_in;
};

// The production owners (MCP control, sign-in).
const TaskCommandOwners& default_task_owners();

// Dispatches one request; false (request untouched) for a name not in the table.
bool dispatch_command(desktop::CommandRequest& request, const TaskCommandOwners& owners);

// The framework's command dispatcher hook.
bool invoke_handler(desktop::CommandRequest& request);

}  // namespace app
