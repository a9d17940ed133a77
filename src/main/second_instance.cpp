/*
 * Passes a later start's arguments to the deep-link plug-in, if there is one, then brings the main
 * window forward, if it exists; neither step depends on the other.
 */
#include "second_instance.hpp"

#include "desktop/plugin.hpp"
#include "desktop/plugins/deep_link.hpp"

namespace app {

void on_second_instance(desktop::AppHandle& app, std::vector<std::string> arguments, std::string) {
    if (auto* deep_link = app.plugin<desktop::plugins::DeepLinkPlugin>()) {
        deep_link->handle_arguments(app, arguments);
    }
    if (auto main = app.window("main")) {
        // Each request may fail; none stops the next.
        (void)main->show();
        (void)main->unminimize();
        (void)main->set_focus();
    }
}

}  // namespace app
