/*
 * Takes deep links from the process's own command line and from forwarded argument lists, and
 * answers the commands about the current link and scheme registration. initialize has to run
 * first, since it fills the schemes, identifier and product name that the other methods read. A
 * forwarded link is stored before its event is emitted, so a listener that asks for the current
 * link already gets the new one.
 */
#include "desktop/plugins/deep_link.hpp"

#include "desktop/context.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "platform/process.hpp"

namespace desktop::plugins {

namespace dl = deep_link;

std::optional<std::string> DeepLinkPlugin::initialize(AppHandle& app, const nlohmann::json& settings) {
    settings_ = dl::parse_settings(settings);
    identifier_ = app.context().identifier;
    product_name_ = app.context().product_name;
    // A start by a link (the first instance opened through the scheme) makes
    // that link current; no event, nobody listens yet.
    auto arguments = platform::own_command_line();
    for (auto& a : arguments) a = single_instance::to_valid_utf8(a);  // it becomes JSON text
    if (auto link = dl::link_from_arguments(arguments, settings_.schemes)) current_.set({*link});
    return std::nullopt;
}

void DeepLinkPlugin::handle_arguments(const AppHandle& app, const std::vector<std::string>& arguments) {
    auto link = dl::link_from_arguments(arguments, settings_.schemes);
    if (!link) return;
    *link = single_instance::to_valid_utf8(*link);  // hand-overs are clean already; other callers may not be
    current_.set({*link});
    app.emit(std::string(dl::kNewUrlEvent), nlohmann::json::array({*link}));
}

ListenerId DeepLinkPlugin::on_open_url(const AppHandle& app,
                                       std::function<void(const std::vector<std::string>&)> handler) const {
    return app.listen(std::string(dl::kNewUrlEvent), [handler = std::move(handler)](const Event& event) {
        // The payload is written out and decoded again so that it passes the URL check: anything
        // but an array of URL strings is dropped silently. An empty array still reaches the
        // handler.
        const auto urls =
            dl::decode_new_url_payload(event.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (urls) handler(*urls);
    });
}

// Checking, registering and unregistering all build their entry here, so they refer to the same
// file name: identifier "org.example.app" gives "org.example.app.desktop".
platform::UrlSchemeHandler DeepLinkPlugin::handler_entry() const {
    return platform::UrlSchemeHandler{identifier_ + ".desktop", product_name_, {}};
}

platform::Result<bool> DeepLinkPlugin::is_registered(const std::string& scheme) const {
    return platform::is_url_scheme_registered(scheme, handler_entry());
}

std::optional<std::string> DeepLinkPlugin::register_scheme(const std::string& scheme) const {
    return platform::register_url_scheme(scheme, handler_entry());
}

std::optional<std::string> DeepLinkPlugin::unregister_scheme(const std::string& scheme) const {
    return platform::unregister_url_scheme(scheme, handler_entry());
}

// True means the request was resolved or rejected here; false means the command is unknown and the
// request is still unanswered.
bool DeepLinkPlugin::handle_command(std::string_view command, CommandRequest& request) {
    if (command == "get_current") {
        const auto urls = current_.get();
        request.resolve(urls ? nlohmann::json(*urls) : nlohmann::json(nullptr));
        return true;
    }
    // Unknown commands leave before the argument is read, so they are not rejected for lacking
    // "protocol".
    if (command != "is_registered" && command != "register" && command != "unregister") return false;
    auto scheme = request.arg<std::string>("protocol");
    if (!scheme) {
        request.reject(scheme.error().text);
        return true;
    }
    if (command == "is_registered") {
        const auto q = is_registered(*scheme);
        if (!q) {
            request.reject(q.error().text);
        } else {
            request.resolve(*q);
        }
        return true;
    }
    const auto err = command == "register" ? register_scheme(*scheme) : unregister_scheme(*scheme);
    if (err) {
        request.reject(*err);
    } else {
        request.resolve(nullptr);
    }
    return true;
}

}  // namespace desktop::plugins
