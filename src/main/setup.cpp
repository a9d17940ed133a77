/*
 * Runs the framework's setup hook: it opens the main window, finds the data directory and starts
 * the MCP state with the token path inside it. Environment access goes through a passed-in reader,
 * so the steps can run on other values. The first error text returned stops the sequence.
 */
#include "app/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/context.hpp"
#include "mcp/commands.hpp"
#include "pipe_starter.hpp"

namespace app {

EnvReader process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

// The port is not checked to be a number. A value of 9222 ends up as --remote-debugging-port=9222,
// bound to the loopback address.
std::optional<std::string> remote_debugging_args(const std::optional<std::string>& port) {
    if (!port || port->empty() || !is_valid_utf8(*port)) return std::nullopt;
    return "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=" + *port +
           " --remote-debugging-address=127.0.0.1";
}

DataDirResult desktop_data_dir(const EnvReader& env) {
    if (auto dir = env(kDataDirVariable)) return std::filesystem::path(*dir);
    std::filesystem::path base;
    // A relative or empty XDG_DATA_HOME is passed over and HOME is tried next.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env("HOME"); home && !home->empty()) {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else {
        return std::string("The user's data directory cannot be determined.");
    }
    return base / kIdentifier;
}

std::filesystem::path token_path(const std::filesystem::path& data_dir) { return data_dir / kTokenFileName; }

std::optional<std::string> create_main_window(desktop::AppHandle& app, const EnvReader& env) {
    const auto& windows = app.context().windows;
    if (windows.empty()) {
        std::fputs("desktop.html window is configured\n", stderr);
        std::exit(101);
    }
    // A copy, because the context's record is const and the browser arguments are added for this
    // run only.
    desktop::WindowConfig config = windows.front();
    if (auto args = remote_debugging_args(env(kDebugPortVariable))) config.additional_browser_args = *args;
    return app.create_window(config);
}

std::optional<std::string> setup_app(desktop::AppHandle& app) {
    const EnvReader env = process_env();
    if (auto error = create_main_window(app, env)) return error;
    const auto dir = desktop_data_dir(env);
    if (!dir) return dir.error();
    mcp::set_up_mcp_state(app, token_path(*dir), mcp_settings());
    return std::nullopt;
}

}  // namespace app
