/*
 * Takes one page request through the access check and on to the single handler its name selects.
 * Names starting with "plugin:" go to a core built-in or a registered plug-in, other names to the
 * app's invoke handler. The request is owned here, so one that a handler neither answers nor moves
 * away is rejected by its destructor on return.
 */
#include "dispatch.hpp"

#include <array>

#include "app_core.hpp"

namespace desktop::detail {

std::optional<BuiltinName> split_builtin_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    // Both halves must be non-empty and the first bar divides them: plugin:a|b|c gives a and b|c,
    // while plugin:|b and plugin:a| are refused.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
    return BuiltinName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool is_core_plugin(std::string_view plugin) {
    static constexpr std::array<std::string_view, 9> core{"app",       "event", "image",   "menu",  "path",
                                                          "resources", "tray",  "webview", "window"};
    for (auto name : core) {
        if (name == plugin) return true;
    }
    return false;
}

static void not_found(CommandRequest& request) {
    // A handler may have answered, or moved the request away, and still report it as not taken;
    // answered() is true in both cases.
    if (!request.answered()) request.reject("Command " + request.command() + " not found");
}

void dispatch_request(const std::shared_ptr<AppCore>& app, CommandRequest request, std::string_view origin_url) {
    const std::string name = request.command();
    const bool builtin = name.rfind("plugin:", 0) == 0;
    if (builtin || !request.is_local()) {
        AccessQuery query{name, request.window_label(), request.webview_label(), request.is_local(), origin_url};
        // Without an access_check the answer is no; only the app's own commands from a local page
        // skip this step.
        const bool allowed = app->context.access_check && app->context.access_check(query);
        if (!allowed) {
            request.reject("Command " + name + " not allowed by ACL");
            return;
        }
    }
    if (!builtin) {
        bool taken = app->invoke_handler && app->invoke_handler(request);
        if (!taken) not_found(request);
        return;
    }
    auto parts = split_builtin_name(name);
    if (!parts) {
        not_found(request);
        return;
    }
    // Core names are tested first, so a registered plug-in with the same name is never reached.
    if (is_core_plugin(parts->plugin)) {
        run_core_builtin(app, *parts, request);
        return;
    }
    for (auto& plugin : app->plugins) {
        if (plugin->name() == parts->plugin) {
            if (!plugin->handle_command(parts->command, request)) not_found(request);
            return;
        }
    }
    not_found(request);
}

}  // namespace desktop::detail
