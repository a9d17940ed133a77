// A stand-in desktop start for the hand-over tests: claims the session like the
// app does, and as the first instance prints each hand-over as one JSON line.
// Settings come from the environment so that argv stays exactly what a user passed:
//   SI_PROBE_RUNTIME     runtime directory
//   SI_PROBE_TIMEOUT_MS  hand-over limit (the app uses 10 s)
//   SI_PROBE_BUSY_MS     block the main loop this long right after start-up
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "desktop/plugins/deep_link/links.hpp"
#include "desktop/plugins/single_instance/instance.hpp"

namespace si = desktop::plugins::single_instance;
namespace dl = desktop::plugins::deep_link;

namespace {

long env_ms(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    si::InstanceSettings settings;
    settings.identifier = "com.kinetrope.desktop";
    if (const char* dir = std::getenv("SI_PROBE_RUNTIME")) settings.runtime_dir = dir;
    settings.handover_timeout = std::chrono::milliseconds(env_ms("SI_PROBE_TIMEOUT_MS", 10000));
    const long busy_ms = env_ms("SI_PROBE_BUSY_MS", 0);

    si::Handover own;
    char cwd[4096];
    own.working_directory = getcwd(cwd, sizeof cwd) ? cwd : "";
    own.arguments.assign(argv, argv + argc);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const std::vector<std::string> schemes{"com.kinetrope.desktop"};
    auto result = si::claim_instance(settings, own, nullptr, [&](si::Handover h) {
        nlohmann::json line{{"cwd", h.working_directory}, {"args", h.arguments}, {"event", nullptr}};
        if (auto link = dl::link_from_arguments(h.arguments, schemes)) {
            line["event"] = nlohmann::json::parse(dl::encode_new_url_payload(*link));
        }
        say(line.dump());
        if (h.arguments.size() == 2 && h.arguments[1] == "--probe-quit") g_main_loop_quit(loop);
    });

    if (auto* second = (result ? std::get_if<si::SecondInstance>(&*result) : nullptr)) {
        say(std::string("second ") + si::describe(second->outcome));
        g_main_loop_unref(loop);
        return 0;
    }
    if (auto* err = (result ? nullptr : &result.error())) {
        say("error " + err->message);
        g_main_loop_unref(loop);
        return 2;
    }
    say("first");
    if (busy_ms > 0) {
        g_idle_add_once(
            [](gpointer ms) {
                say("busy");
                std::this_thread::sleep_for(std::chrono::milliseconds(reinterpret_cast<long>(ms)));
                say("awake");
            },
            reinterpret_cast<gpointer>(busy_ms));
    }
    g_main_loop_run(loop);
    auto first = std::move(std::get<si::FirstInstance>(*result));
    first.receiver.reset();
    g_main_loop_unref(loop);
    say("quit");
    return 0;
}
