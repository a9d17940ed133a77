// The program's own builder (its plug-ins, setup with the MCP start-up and
// its command dispatcher) with a small page in place of the editor, run under
// Xvfb to restart the app the way the page does after an update:
//   image <n> fds <list>   printed first by every image: its open descriptors
//   ready <n> <status>     the page's mcp_status answer in image n
// Each page then waits in "harness_hold" until SIGUSR2: in image 1 the page
// then calls "plugin:process|restart", in image 2 the app exits with 0.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/config/app_config.hpp"
#include "app/entry.hpp"
#include "assets/asset_table.hpp"
#include "desktop/app_builder.hpp"
#include "harness_run.hpp"

namespace {

constexpr const char* kGenerationVariable = "RESTART_HARNESS_IMAGE";

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string open_descriptors() {
    std::string list;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string fd = entry.path().filename().string();
        std::error_code link_ec;
        // The listing's own descriptor points at this very directory.
        if (std::filesystem::read_symlink(entry.path(), link_ec).string().find("/fd") != std::string::npos) continue;
        list += (list.empty() ? "" : ",") + fd;
    }
    return list;
}

const char* kPageScript = R"JS(
(async () => {
  const K = window.__KINETROPE__;
  const status = await K.invoke('mcp_status');
  const next = await K.invoke('harness_hold', { status });
  if (next === 'restart') await K.invoke('plugin:process|restart');
})();
)JS";

class Page : public desktop::AssetSource {
public:
    std::optional<std::string> get(std::string_view path) const override {
        if (path == "/desktop.html")
            return std::string("<!doctype html><html><body>restart<script src=\"/restart.js\"></script></body></html>");
        if (path == "/restart.js") return std::string(kPageScript);
        return std::nullopt;
    }
    std::vector<std::string> script_hashes(std::string_view) const override { return {}; }
};

// The one held request of this image, answered on SIGUSR2.
std::optional<desktop::CommandRequest> held;

}  // namespace

int main() {
    const char* previous = std::getenv(kGenerationVariable);
    const int image = previous ? std::atoi(previous) + 1 : 1;
    say("image " + std::to_string(image) + " fds " + open_descriptors());
    // Kept across the restart, which re-executes with this environment.
    setenv(kGenerationVariable, std::to_string(image).c_str(), 1);

    desktop::AppBuilder builder = app::describe_desktop_app();
    builder.invoke_handler([image](desktop::CommandRequest& request) -> bool {
        if (request.command() != "harness_hold") return app::invoke_handler(request);
        say("ready " + std::to_string(image) + " " + request.args().value("status", nlohmann::json()).dump());
        held.emplace(std::move(request));
        return true;
    });
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer data) -> gboolean {
            const int image = GPOINTER_TO_INT(data);
            if (!held) return G_SOURCE_CONTINUE;
            const desktop::AppHandle app = held->app();
            if (image == 1) {
                held->resolve("restart");
            } else {
                held->resolve("exit");
                app.exit(0);
            }
            held.reset();
            return G_SOURCE_CONTINUE;
        },
        GINT_TO_POINTER(image));

    auto context = app::config::build_app_context(std::make_shared<assets::AssetTable>());
    context.assets = std::make_shared<Page>();
    context.asset_scheme = "kinetrope";
    return harness::run_bounded(std::move(builder), std::move(context), 90, "restart harness bound reached");
}
