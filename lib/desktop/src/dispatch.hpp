#pragma once
// Routing one page request: the access check, then the built-in handlers, a
// plug-in's handler or the app's invoke handler. Internal.
#include <memory>
#include <string>
#include <string_view>

#include "desktop/command_request.hpp"

namespace desktop::detail {

struct AppCore;

// Main thread. `origin_url` is the calling page's URI.
void dispatch_request(const std::shared_ptr<AppCore>& app, CommandRequest request, std::string_view origin_url);

// "plugin:<plugin>|<command>" split; nullopt when not of that form.
struct BuiltinName {
    std::string plugin, command;
};
std::optional<BuiltinName> split_builtin_name(std::string_view name);

// Built-in plug-ins of the framework itself (window, event, app, ...).
bool is_core_plugin(std::string_view plugin);
// Answers one core built-in (already allowed). Main thread.
void run_core_builtin(const std::shared_ptr<AppCore>& app, const BuiltinName& name, CommandRequest& request);

}  // namespace desktop::detail
