// A desktop app with the real plug-ins, the program's hand-over callback and
// the real sign-in command, run under Xvfb. Its page calls desktop_sign_in
// once with SIGN_IN_START_URL and reports the answer, which is printed as
//   answer {"ok":..., "value":...}
// before the app ends. SIGN_IN_CALLBACK_LIMIT_MS shortens the callback wait;
// SIGN_IN_HARNESS_BOUND_S is the bound on the whole run (60 s unless set).
// Every answer of the command itself is printed as it is sent, also when the
// page that asked is gone:
//   sign-in answered {"ok":..., "value":...}
// With SIGN_IN_DEBUG_PORT the web inspector listens on that port and the page
// is driven through it: it prints "ready" each time it has loaded, starts the
// sign-in only when `startSignIn()` is evaluated, answers "pong" to
// `ping()` and stays open after its report until `quit()`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "desktop/app_builder.hpp"
#include "harness_run.hpp"
#include "desktop/plugins/deep_link.hpp"
#include "desktop/plugins/single_instance.hpp"
#include "second_instance.hpp"
#include "sign_in/command.hpp"
#include "sign_in/state.hpp"

namespace {

// Each line is flushed at once because stdout is fully buffered when it goes to a pipe, and a test
// waiting for the line would otherwise not see it until the buffer filled or the process ended.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The same request, with its answer printed on the way to the page.
desktop::CommandRequest noting_answer(desktop::CommandRequest request) {
    auto page_request = std::make_shared<desktop::CommandRequest>(std::move(request));
    desktop::CommandRequest::Init init;
    init.command = page_request->command();
    init.window_label = page_request->window_label();
    init.webview_label = page_request->webview_label();
    init.local = page_request->is_local();
    init.args = page_request->args();
    init.app = page_request->app();
    init.answer_text = [page_request](bool ok, std::string json_text) {
        say("sign-in answered " + nlohmann::json{{"ok", ok}, {"value", nlohmann::json::parse(json_text)}}.dump());
        if (ok) {
            page_request->resolve_json_text(std::move(json_text));
        } else {
            page_request->reject(nlohmann::json::parse(json_text));
        }
    };
    return desktop::CommandRequest(std::move(init));
}

// A variable that is set but empty counts as unset. An empty SIGN_IN_CALLBACK_LIMIT_MS therefore
// yields the fallback "300000" instead of reaching std::stoll, which throws on empty text.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

class Page : public desktop::AssetSource {
public:
    Page(const std::string& start_url, bool driven_from_inspector) {
        files_["/index.html"] =
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>sign-in</title></head>"
            "<body>sign-in<script src=\"/app.js\"></script></body></html>";
        files_["/app.js"] =
            "const bridge = window.__KINETROPE__;\n"
            "window.startSignIn = async () => {\n"
            "  let report;\n"
            "  try {\n"
            "    report = { ok: true, value: await bridge.invoke('desktop_sign_in', { url: " +
            nlohmann::json(start_url).dump() +
            " }) };\n"
            "  } catch (error) {\n"
            "    report = { ok: false, value: error };\n"
            "  }\n"
            "  await bridge.invoke('report', report);\n"
            "  return report;\n"
            "};\n"
            "window.ping = () => bridge.invoke('ping');\n"
            "window.quit = () => bridge.invoke('quit');\n";
        files_["/app.js"] += driven_from_inspector ? "bridge.invoke('ready');\n" : "startSignIn();\n";
    }
    std::optional<std::string> get(std::string_view path) const override {
        auto it = files_.find(std::string(path));
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> script_hashes(std::string_view) const override { return {}; }

private:
    std::map<std::string, std::string> files_;
};

}  // namespace

int main() {
    const std::string start_url = env_or("SIGN_IN_START_URL", "https://signin.test/api/auth/google/start?next=%2F");
    sign_in::SignInTimings timings;
    timings.callback_limit = std::chrono::milliseconds(std::stoll(env_or("SIGN_IN_CALLBACK_LIMIT_MS", "300000")));

    desktop::Context context;
    context.product_name = "Kinetrope Desktop";
    context.version = "0.1.5";
    context.identifier = "com.kinetrope.desktop";
    context.package.name = "Kinetrope Desktop";
    context.package.version = "0.1.5";
    context.csp = "default-src 'self'";
    const std::string debug_port = env_or("SIGN_IN_DEBUG_PORT", "");
    context.assets = std::make_shared<Page>(start_url, !debug_port.empty());
    context.access_check = [](const desktop::AccessQuery&) { return false; };
    context.plugin_settings =
        nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["com.kinetrope.desktop"]}}})");
    desktop::WindowConfig main_window;
    main_window.label = "main";
    main_window.title = "Sign-in Harness";
    if (!debug_port.empty()) main_window.additional_browser_args = "--remote-debugging-port=" + debug_port;
    context.windows = {main_window};

    desktop::AppBuilder builder;
    builder.plugin(std::make_unique<desktop::plugins::SingleInstancePlugin>(app::on_second_instance));
    builder.plugin(std::make_unique<desktop::plugins::DeepLinkPlugin>());
    builder.manage(std::make_shared<sign_in::SignInState>());
    builder.setup([](desktop::AppHandle& app) -> std::optional<std::string> {
        return app.create_window(app.context().windows.at(0));
    });
    const bool driven_from_inspector = !debug_port.empty();
    builder.invoke_handler([timings, driven_from_inspector](desktop::CommandRequest& request) -> bool {
        const std::string& command = request.command();
        if (command == "desktop_sign_in") {
            sign_in::run_desktop_sign_in(noting_answer(std::move(request)), timings);
        } else if (command == "report") {
            say("answer " + request.args().dump());
            auto app = request.app();
            request.resolve(nullptr);
            if (!driven_from_inspector) app.exit(0);
        } else if (command == "ready") {
            say("ready");
            request.resolve(nullptr);
        } else if (command == "ping") {
            request.resolve("pong");
        } else if (command == "quit") {
            auto app = request.app();
            request.resolve(nullptr);
            app.exit(0);
        } else {
            return false;
        }
        return true;
    });

    return harness::run_bounded(std::move(builder), std::move(context),
                                std::atoi(env_or("SIGN_IN_HARNESS_BOUND_S", "60").c_str()), "harness bound reached");
}
