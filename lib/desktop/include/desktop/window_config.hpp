#pragma once
// The build-time description of one window: what the window builder turns into a
// native window with its web view. Defaults are the framework's own.
#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

enum class Theme { System, Light, Dark };

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // an application path served from the assets
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    bool decorations = true;
    bool drag_drop_enabled = true;
    bool use_https_scheme = false;
    std::optional<Theme> theme;
    std::optional<Rgba> background_color;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool focus = true, focusable = true, visible = true, shadow = true, allow_link_preview = true;
    bool center = false, fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false, incognito = false;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false, javascript_disabled = false;
    std::optional<std::string> user_agent, additional_browser_args, proxy_url, data_directory;
};

}  // namespace desktop
