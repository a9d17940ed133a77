#pragma once
// The program's build-time configuration: identity, the main window, the
// content security policy, plug-in settings, package information and the
// access-control tables. Nothing here changes at run time.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "assets/asset_table.hpp"
#include "desktop/access/access.hpp"
#include "desktop/context.hpp"
#include "desktop/window_config.hpp"

namespace app::config {

inline constexpr std::string_view product_name = "Kinetrope Desktop";
inline constexpr std::string_view version = "0.1.5";
// Also the deep-link URL scheme and the name of the data folder.
inline constexpr std::string_view identifier = "com.kinetrope.desktop";
inline constexpr std::string_view deep_link_scheme = identifier;
inline constexpr std::string_view data_folder_name = identifier;
inline constexpr std::string_view dev_url = "http://127.0.0.1:1420/desktop.html";
inline constexpr std::string_view frontend_dist = "../dist-desktop";
inline constexpr std::string_view bundle_icon = "icons/icon.ico";

// The web service's HTTPS origin this build talks to (no trailing slash).
std::string_view web_origin();
// The release feed: web_origin() + "/api/desktop-updates/latest.json".
std::string release_feed_url();
// base64 of the minisign public-key file the updater trusts (152 characters).
std::string_view updater_pubkey();

// The one window of the application, "main"; create is false (setup builds it).
desktop::WindowConfig main_window_config();
// Every configured window: exactly the main window.
std::vector<desktop::WindowConfig> window_configs();

// One line; served HTML pages get their script hashes appended to script-src.
std::string content_security_policy();

// {"deep-link": {...}, "updater": {...}} keyed by plug-in name.
nlohmann::json plugin_settings();

desktop::PackageInfo package_info();

// PNG bytes of the application icon (icons/icon.png, 256x256).
std::span<const unsigned char> default_window_icon_png();

// The 13 permission manifests and the allow-list resolved from the grants.
struct AccessTables {
    desktop::access::Manifests manifests;
    desktop::access::ResolvedAccess resolved;
};
AccessTables access_tables();

// The framework's access check over the tables above (one shared authority).
desktop::AccessCheck access_check();

// desktop::AssetSource over an asset table.
std::shared_ptr<const desktop::AssetSource> asset_source(std::shared_ptr<const assets::AssetTable> table);

// The whole context the framework runs with, from the given asset table.
desktop::Context build_app_context(std::shared_ptr<const assets::AssetTable> table);

}  // namespace app::config
