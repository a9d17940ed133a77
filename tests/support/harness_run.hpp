#pragma once
// The end of every test harness app's main: build the app and run its loop,
// with a bound on the whole run so that a harness left waiting fails its test
// (status 3) instead of holding it until CTest's time-out.
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "desktop/app_builder.hpp"

namespace harness {

inline int run_bounded(desktop::AppBuilder builder, desktop::Context context, unsigned seconds,
                       const char* bound_text) {
    g_timeout_add_seconds(seconds, [](gpointer text) -> gboolean {
        std::fprintf(stderr, "%s\n", static_cast<const char*>(text));
        std::_Exit(3);
    }, const_cast<char*>(bound_text));

    auto built = std::move(builder).build(std::move(context));
    if (!built.app) {
        std::fprintf(stderr, "could not start: %s\n", built.error.c_str());
        return 2;
    }
    return built.app->run();
}

}  // namespace harness
