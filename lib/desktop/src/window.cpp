// Window handle requests on GTK.
#include "desktop/window.hpp"

#include "app_core.hpp"
#include "window_core.hpp"

namespace desktop {

using detail::WindowCore;

Window::Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

// The reference points into the shared core, so it stays valid as long as something holds that
// core.
const std::string& Window::label() const { return core_->label; }
// `open` is atomic, so this can be asked from any thread. A handle without a core counts as
// closed.
bool Window::is_open() const { return core_ && core_->open.load(); }

namespace {

std::optional<std::string> gone(const WindowCore& core) { return "The window " + core.label + " is not open."; }

// Runs `fn` on the window now when on the main thread, else queues it.
template <class Fn>
std::optional<std::string> act(const std::shared_ptr<WindowCore>& core, Fn fn) {
    // This test may run on any thread because `open` is atomic. The `window` pointer belongs to
    // the main thread, so it is tested again there before use.
    if (!core->open.load()) return gone(*core);
    if (AppHandle::on_main_thread()) {
        if (!core->window) return gone(*core);
        fn(core->window);
        return std::nullopt;
    }
    auto app = core->app.lock();
    if (!app) return gone(*core);
    // The queued job holds its own reference to the core, so the core outlives the handle if need
    // be. The window may be destroyed before the job runs; it then does nothing, although the
    // caller already got nullopt. Off the main thread, nullopt therefore means queued, not done.
    app->run_on_main([core, fn] {
        if (core->window) fn(core->window);
    });
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Window::show() {
    return act(core_, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
std::optional<std::string> Window::unminimize() {
    return act(core_, [](GtkWindow* w) { gtk_window_deiconify(w); });
}
std::optional<std::string> Window::set_focus() {
    return act(core_, [](GtkWindow* w) { gtk_window_present(w); });
}
std::optional<std::string> Window::minimize() {
    return act(core_, [](GtkWindow* w) { gtk_window_iconify(w); });
}
std::optional<std::string> Window::toggle_maximize() {
    return act(core_, [](GtkWindow* w) {
        // The state is read when the action runs, not when it was requested.
        if (gtk_window_is_maximized(w)) {
            gtk_window_unmaximize(w);
        } else {
            gtk_window_maximize(w);
        }
    });
}
std::optional<std::string> Window::close() {
    return act(core_, [](GtkWindow* w) { gtk_window_close(w); });
}

// Queries return a value at once, so they are not queued as the actions are. Nullopt means the
// state is unknown, not that the window is unmaximized.
std::optional<bool> Window::is_maximized() const {
    if (!core_->window || !AppHandle::on_main_thread()) return std::nullopt;
    return gtk_window_is_maximized(core_->window) != FALSE;
}

std::optional<Size> Window::inner_size() const {
    if (!core_->window || !AppHandle::on_main_thread()) return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(core_->window);
    int scale = gtk_widget_get_scale_factor(widget);
    // GTK allocations are in logical pixels, so an 800 by 600 window at scale 2 gives 1600 by 1200
    // device pixels.
    return Size{gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale};
}

}  // namespace desktop
