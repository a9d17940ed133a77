/*
 * Connects the sign-in flow to the real desktop: scheme registration and link events go to the
 * deep-link plug-in, the browser launch to the platform layer, and window requests to the
 * framework. The objects keep only an app handle and a window label, and look up the plug-in or
 * window at each use, so one that is absent shows up as an error text or a fallback value at that
 * call.
 */
#include "desktop/plugin.hpp"
#include "desktop/plugins/deep_link.hpp"
#include "platform/open_url.hpp"
#include "sign_in/ports.hpp"

namespace sign_in {

namespace {

constexpr const char* kNoDeepLinkText = "The deep-link plug-in is not available.";

// The calling window, found again by its label for each request: the handler
// asks on the main thread, where the framework hands windows out.
class DesktopWindow final : public SignInWindow {
public:
    DesktopWindow(desktop::AppHandle app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
    std::optional<std::string> show() override { return with_window(&desktop::Window::show); }
    std::optional<std::string> unminimize() override { return with_window(&desktop::Window::unminimize); }
    std::optional<std::string> set_focus() override { return with_window(&desktop::Window::set_focus); }

private:
    // Shared path of the three requests, which differ only in the member function passed in. A
    // window closed since the sign-in began gives an error text here instead of a call on a stale
    // window.
    std::optional<std::string> with_window(std::optional<std::string> (desktop::Window::*request)()) {
        auto window = app_.window(label_);
        if (!window) return "The window " + label_ + " is not open.";
        return ((*window).*request)();
    }

    desktop::AppHandle app_;
    std::string label_;
};

class DesktopPorts final : public SignInPorts {
public:
    DesktopPorts(desktop::AppHandle app, std::string window_label)
        : app_(std::move(app)), window_label_(std::move(window_label)) {}

    platform::Result<bool> is_scheme_registered(const std::string& scheme) override {
        const auto* plugin = deep_link();
        if (!plugin) return platform::OsError{0, kNoDeepLinkText};
        return plugin->is_registered(scheme);
    }

    std::optional<std::string> register_scheme(const std::string& scheme) override {
        const auto* plugin = deep_link();
        if (!plugin) return std::string(kNoDeepLinkText);
        return plugin->register_scheme(scheme);
    }

    desktop::ListenerId listen_for_links(LinkHandler handler) override {
        // The scheme question runs first and fails without the plug-in.
        const auto* plugin = deep_link();
        // Without the plug-in the handler is dropped and the id is 0. The command gets here only
        // after is_scheme_registered has succeeded, which needs the plug-in.
        return plugin ? plugin->on_open_url(app_, std::move(handler)) : desktop::ListenerId{0};
    }

    void unlisten(desktop::ListenerId id) override { app_.unlisten(id); }

    std::optional<std::string> open_url(const std::string& url) override { return platform::open_url(url); }

    // Never null here, even if the window has closed: whether it exists is found out only when
    // show, unminimize or set_focus is called.
    std::shared_ptr<SignInWindow> calling_window() override {
        return std::make_shared<DesktopWindow>(app_, window_label_);
    }

private:
    // Null when the app has no such plug-in, so callers test the pointer before using it.
    const desktop::plugins::DeepLinkPlugin* deep_link() const {
        return app_.plugin<desktop::plugins::DeepLinkPlugin>();
    }

    desktop::AppHandle app_;
    std::string window_label_;
};

}  // namespace

std::shared_ptr<SignInPorts> desktop_sign_in_ports(desktop::AppHandle app, std::string window_label) {
    return std::make_shared<DesktopPorts>(std::move(app), std::move(window_label));
}

}  // namespace sign_in
