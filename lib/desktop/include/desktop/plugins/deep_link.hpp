#pragma once
// Deep-link plug-in: turns a command line that carries one URL of a configured
// scheme into the event "deep-link://new-url", keeps the current link, lets
// native code listen for opened links, and registers the URL scheme with the
// desktop (a desktop entry made the scheme's default handler).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/plugin.hpp"
#include "desktop/plugins/deep_link/links.hpp"
#include "platform/url_scheme.hpp"

namespace desktop::plugins {

class DeepLinkPlugin : public Plugin {
public:
    DeepLinkPlugin() = default;

    std::string name() const override { return "deep-link"; }
    // Settings: {"desktop": {"schemes": [...]}}.
    std::optional<std::string> initialize(AppHandle& app, const nlohmann::json& settings) override;
    // get_current, is_registered, register, unregister ({"protocol": scheme}).
    bool handle_command(std::string_view command, CommandRequest& request) override;

    // A later start's command line: when it carries a link (exactly one
    // argument after the program path, a URL of a configured scheme) the link
    // becomes current and "deep-link://new-url" is emitted with ["<url>"].
    void handle_arguments(const AppHandle& app, const std::vector<std::string>& arguments);

    std::optional<std::vector<std::string>> current() const { return current_.get(); }
    const std::vector<std::string>& schemes() const { return settings_.schemes; }

    // `handler` gets the URLs of each "deep-link://new-url" event whose payload
    // is a JSON array of URL texts; other payloads never reach it. Runs on the
    // main thread. Unregister with app.unlisten(id) (also during a delivery).
    ListenerId on_open_url(const AppHandle& app, std::function<void(const std::vector<std::string>&)> handler) const;

    // Registration of `scheme` for this executable with the desktop.
    platform::Result<bool> is_registered(const std::string& scheme) const;
    std::optional<std::string> register_scheme(const std::string& scheme) const;
    std::optional<std::string> unregister_scheme(const std::string& scheme) const;

private:
    platform::UrlSchemeHandler handler_entry() const;

    deep_link::DeepLinkSettings settings_;
    deep_link::CurrentLink current_;
    std::string identifier_;
    std::string product_name_;
};

}  // namespace desktop::plugins
