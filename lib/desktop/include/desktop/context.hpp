#pragma once
// Everything the application is built from: identity, windows, security policy,
// plug-in settings, the page's assets, the window icon and the access check.
// Filled by the program before it runs the app; read-only afterwards.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/asset_source.hpp"
#include "desktop/window_config.hpp"

namespace desktop {

struct PackageInfo {
    std::string name;
    std::string version;  // "major.minor.patch"
    std::string authors;
    std::string description;
    std::string package_name;
};

// One page call as the access check sees it.
struct AccessQuery {
    std::string_view command;  // full key, e.g. "plugin:window|minimize" or "mcp_status"
    std::string_view window_label;
    std::string_view webview_label;
    bool local = false;           // page served from the app's own asset origin
    std::string_view origin_url;  // the page's URL (meaningful when not local)
};

// true: allowed. Called on the main thread for every built-in command and for
// every command of a page that is not local.
using AccessCheck = std::function<bool(const AccessQuery&)>;

struct Context {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    // URI scheme of the app's own pages: "<scheme>://localhost/<path>". Registered
    // as secure and CORS-enabled, so storage and crypto work there.
    std::string asset_scheme = "app";
    std::string csp;  // policy sent with HTML pages (script-src gets their hashes)
    nlohmann::json plugin_settings = nlohmann::json::object();  // keyed by plug-in name
    std::shared_ptr<const AssetSource> assets;
    std::optional<std::string> default_window_icon_png;  // PNG bytes
    PackageInfo package;
    // Unset: every built-in command (and every remote call) is refused.
    AccessCheck access_check;
    // Developer aid: the pages' console messages go to standard output.
    bool page_console_to_stdout = false;
    // Version text answered by the framework-version query.
    std::string framework_version = "0.1.0";
};

}  // namespace desktop
