/*
 * Gathers the fixed settings of the application into the one context the framework is started
 * with. Small functions each produce one part, and build_app_context() calls them and adds the
 * embedded assets through an adapter. The web origin comes from a build definition and feeds both
 * the release feed address and the content security policy, so the two cannot drift apart. The
 * icon and the updater key are data defined in other translation units.
 */
#include "app/config/app_config.hpp"

#ifndef KINETROPE_WEB_ORIGIN
#error "KINETROPE_WEB_ORIGIN must be defined by the build"
#endif

namespace app::config {

namespace generated {
// The size is a separate symbol because sizeof does not work on an array declared without a bound.
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;
extern const std::string_view updater_pubkey_base64;
}  // namespace generated

std::string_view web_origin() { return KINETROPE_WEB_ORIGIN; }

// The path begins with a slash, so the origin must not end with one.
std::string release_feed_url() { return std::string(web_origin()) + "/api/desktop-updates/latest.json"; }

std::string_view updater_pubkey() { return generated::updater_pubkey_base64; }

// The label is also what the grants and is_main_window() compare with, so it has to change in all
// three places together.
desktop::WindowConfig main_window_config() {
    desktop::WindowConfig window;
    window.label = "main";
    window.create = false;  // setup builds it from this record
    window.url = "desktop.html";
    window.title = std::string(product_name);
    window.width = 1440;
    window.height = 900;
    window.min_width = 900;
    window.min_height = 580;
    // Without a system frame the page draws its own title bar, which depends on the window grants
    // for dragging, minimizing, maximizing and closing.
    window.decorations = false;
    window.drag_drop_enabled = false;  // dropped files reach the page as HTML drag and drop
    window.use_https_scheme = true;
    window.theme = desktop::Theme::Dark;
    window.background_color = desktop::Rgba{16, 16, 16, 255};
    return window;
}

std::vector<desktop::WindowConfig> window_configs() { return {main_window_config()}; }

// The 'wasm-unsafe-eval' source lets the page compile WebAssembly without opening eval() to
// scripts. A new server the page fetches from has to be added to connect-src.
std::string content_security_policy() {
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data: blob:; worker-src 'self' blob:; "
           "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost " +
           std::string(web_origin()) + " http://127.0.0.1:8787";
}

// In these braces a list of name and value pairs becomes a JSON object, while a single braced
// string becomes an array of one, as for schemes and endpoints.
nlohmann::json plugin_settings() {
    return {
        {"deep-link", {{"desktop", {{"schemes", {std::string(deep_link_scheme)}}}}}},
        {"updater",
         {{"endpoints", {release_feed_url()}},
          {"pubkey", std::string(updater_pubkey())},
          {"windows", {{"installMode", "quiet"}}}}},
    };
}

desktop::PackageInfo package_info() {
    return desktop::PackageInfo{std::string(product_name), std::string(version), "", "", "kinetrope-desktop"};
}

// The span borrows static data and stays valid for the whole run.
std::span<const unsigned char> default_window_icon_png() {
    return {generated::window_icon_png, generated::window_icon_png_size};
}

namespace {

class TableSource final : public desktop::AssetSource {
public:
    explicit TableSource(std::shared_ptr<const assets::AssetTable> table) : table_(std::move(table)) {}

    // A missing path gives nullopt, while an asset of zero bytes gives an empty string.
    std::optional<std::string> get(std::string_view path) const override {
        auto bytes = table_->get(path);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

    std::vector<std::string> script_hashes(std::string_view path) const override {
        std::vector<std::string> texts;
        for (auto& hash : table_->script_hashes(path)) texts.push_back(std::move(hash.text));
        return texts;
    }

private:
    std::shared_ptr<const assets::AssetTable> table_;
};

}  // namespace

std::shared_ptr<const desktop::AssetSource> asset_source(std::shared_ptr<const assets::AssetTable> table) {
    return std::make_shared<TableSource>(std::move(table));
}

desktop::Context build_app_context(std::shared_ptr<const assets::AssetTable> table) {
    desktop::Context context;
    context.product_name = std::string(product_name);
    context.version = std::string(version);
    context.identifier = std::string(identifier);
    context.windows = window_configs();
    context.csp = content_security_policy();
    context.plugin_settings = plugin_settings();
    context.assets = asset_source(std::move(table));
    const auto icon = default_window_icon_png();
    // With no icon bytes the field keeps its default.
    if (!icon.empty()) context.default_window_icon_png = std::string(icon.begin(), icon.end());
    context.package = package_info();
    context.access_check = access_check();
    return context;
}

}  // namespace app::config
