// A desktop app with the real plug-ins and the program's hand-over callback,
// run under Xvfb: the first start prints what reaches it, a later start must
// hand over and end with 0 before it builds anything visible.
//   link <urls>    the deep-link plug-in's handler got these URLs
//   event <json>   the raw "deep-link://new-url" payload
//   once <url>     a handler that unregisters itself during its first delivery
//   ready <json>   setup ran (the main window exists); the current link
//   restarting     the process plug-in accepted a restart
//   installed      HARNESS_UPDATE_SOURCE replaced the running executable
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "desktop/app_builder.hpp"
#include "harness_run.hpp"
#include "desktop/plugins/deep_link.hpp"
#include "desktop/plugins/process.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "desktop/plugins/updater/install.hpp"
#include "platform/process.hpp"
#include "second_instance.hpp"

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class Page : public desktop::AssetSource {
public:
    std::optional<std::string> get(std::string_view path) const override {
        if (path == "/index.html") return std::string("<!doctype html><html><body>handover</body></html>");
        return std::nullopt;
    }
    std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

}  // namespace

int main() {
    desktop::Context context;
    context.product_name = "Kinetrope Desktop";
    context.version = "0.1.5";
    context.identifier = "com.kinetrope.desktop";
    context.package.name = "Kinetrope Desktop";
    context.package.version = "0.1.5";
    context.csp = "default-src 'self'";
    context.assets = std::make_shared<Page>();
    context.access_check = [](const desktop::AccessQuery&) { return false; };
    context.plugin_settings =
        nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["com.kinetrope.desktop"]}}})");
    desktop::WindowConfig main_window;
    main_window.label = "main";
    main_window.create = false;
    main_window.title = "Handover Harness";
    context.windows = {main_window};

    desktop::AppBuilder builder;
    builder.plugin(std::make_unique<desktop::plugins::SingleInstancePlugin>(app::on_second_instance));
    builder.plugin(std::make_unique<desktop::plugins::DeepLinkPlugin>());
    builder.plugin(std::make_unique<desktop::plugins::ProcessPlugin>());
    builder.setup([](desktop::AppHandle& app) -> std::optional<std::string> {
        if (auto error = app.create_window(app.context().windows.at(0))) return error;
        auto* deep_link = app.plugin<desktop::plugins::DeepLinkPlugin>();
        if (!deep_link) return std::string("no deep-link plug-in");
        deep_link->on_open_url(app, [app](const std::vector<std::string>& urls) {
            say("link " + nlohmann::json(urls).dump());
            if (urls.size() == 1 && urls[0] == "com.kinetrope.desktop:/quit") app.exit(0);
            if (urls.size() == 1 && urls[0] == "com.kinetrope.desktop:/update-and-restart") {
                // An update installed over the running executable, as the updater does.
                const char* source = std::getenv("HARNESS_UPDATE_SOURCE");
                const auto self = platform::executable_path();
                const auto err = source && self.ok()
                                     ? desktop::plugins::updater::install_executable(source, self.value())
                                     : std::optional<std::string>("no update source");
                say(err ? "install failed: " + *err : "installed");
            }
            if (urls.size() == 1 && (urls[0] == "com.kinetrope.desktop:/restart" ||
                                     urls[0] == "com.kinetrope.desktop:/update-and-restart")) {
                // What the page's "plugin:process|restart" does after an install.
                desktop::CommandRequest::Init init;
                init.command = "plugin:process|restart";
                init.window_label = "main";
                init.local = true;
                init.app = app;
                init.answer = [](bool ok, nlohmann::json) { say(ok ? "restarting" : "restart refused"); };
                desktop::CommandRequest request(std::move(init));
                app.plugin<desktop::plugins::ProcessPlugin>()->handle_command("restart", request);
            }
        });
        app.listen("deep-link://new-url", [](const desktop::Event& e) { say("event " + e.payload.dump()); });
        auto once = std::make_shared<desktop::ListenerId>(0);
        *once = deep_link->on_open_url(app, [app, once](const std::vector<std::string>& urls) {
            app.unlisten(*once);
            say("once " + urls.at(0));
        });
        const auto current = deep_link->current();
        say("ready " + (current ? nlohmann::json(*current) : nlohmann::json(nullptr)).dump());
        return std::nullopt;
    });

    return harness::run_bounded(std::move(builder), std::move(context), 90, "harness bound reached");
}
