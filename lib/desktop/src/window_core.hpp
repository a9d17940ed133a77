#pragma once
// One native window with its web view. Internal; main thread only except where
// noted.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/window.hpp"
#include "desktop/window_config.hpp"

namespace desktop::detail {

struct AppCore;

struct PointerPress {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
};

struct WindowCore : std::enable_shared_from_this<WindowCore> {
    std::string label;
    WindowConfig config;
    std::weak_ptr<AppCore> app;
    GtkWindow* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;
    std::string start_uri;  // the configured page, which the view may always show
    std::optional<PointerPress> last_press;
    Size last_size;
    // Bumped whenever the view commits a new page: channels of an older page
    // stop delivering. Read from any thread.
    std::atomic<std::uint64_t> page_generation{0};
    std::atomic<bool> open{false};
};

// Builds the window and its web view (main thread). Error text on failure.
std::optional<std::string> create_window(const std::shared_ptr<AppCore>& app, const WindowConfig& config);

}  // namespace desktop::detail
