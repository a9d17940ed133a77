#pragma once
// The end of every test harness app's main: build the app and run its loop,
// with a bound on the whole run so that a harness left waiting fails its test
// (status 3) instead of holding it until CTest's time-out.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/app_builder.hpp"

namespace harness {

inline int run_bounded(desktop::AppBuilder builder, desktop::Context context, unsigned seconds,
                       const char* bound_text) {
    // A thread of its own, not a main-loop source: the bound must also hold
    // when the harness is stuck before its loop runs (in start-up or build).
    std::thread([seconds, bound_text] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "%s\n", bound_text);
        std::_Exit(3);
    }).detach();

    auto built = std::move(builder).build(std::move(context));
    if (!built.app) {
        std::fprintf(stderr, "could not start: %s\n", built.error.c_str());
        return 2;
    }
    return built.app->run();
}

}  // namespace harness
