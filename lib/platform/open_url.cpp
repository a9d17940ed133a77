/*
 * Hands the URL to GIO's default-handler launch and turns a failure into owned text, copied before
 * the GError is freed.
 */
#include "platform/open_url.hpp"

#include <gio/gio.h>

namespace platform {

std::optional<std::string> open_url(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error && error->message ? error->message : "the URL could not be opened";
    if (error) g_error_free(error);
    return text;
}

}  // namespace platform
