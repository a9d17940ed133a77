#pragma once
// What the sign-in command needs from the desktop, behind one interface so the
// flow runs without a window in tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_handle.hpp"
#include "platform/url_scheme.hpp"
#include "sign_in/callback.hpp"

namespace sign_in {

class SignInPorts {
public:
    using LinkHandler = std::function<void(const std::vector<std::string>&)>;

    virtual ~SignInPorts() = default;

    // Whether `scheme` is registered for this executable, or the error text.
    virtual platform::Result<bool> is_scheme_registered(const std::string& scheme) = 0;
    // nullopt on success, else the error text.
    virtual std::optional<std::string> register_scheme(const std::string& scheme) = 0;
    // Calls `handler` with the URLs of every opened deep link until unlisten;
    // unlistening drops the handler and what it owns.
    virtual desktop::ListenerId listen_for_links(LinkHandler handler) = 0;
    virtual void unlisten(desktop::ListenerId id) = 0;
    // Opens `url` with the default handler; nullopt on success, else the
    // system's error text. Blocks; runs on the blocking pool.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;
    // The calling window (null: none to bring forward). Its requests come
    // from the deep-link handler, on the main thread.
    virtual std::shared_ptr<SignInWindow> calling_window() = 0;
};

// The production ports: the deep-link plug-in of `app` for the scheme and the
// link events, platform::open_url for the browser, and the window `label`.
std::shared_ptr<SignInPorts> desktop_sign_in_ports(desktop::AppHandle app, std::string window_label);

}  // namespace sign_in
