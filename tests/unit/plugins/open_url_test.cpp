/*
 * Registers a small shell script as the handler of a made-up scheme in a private set of XDG
 * directories, opens a URL and compares what the script received. A second scheme without a
 * handler must give a non-empty error text.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/open_url.hpp"
#include "platform/url_scheme.hpp"

namespace fs = std::filesystem;

// The desktop's default handler of a scheme gets the URL; a scheme nobody
// handles is an error text, not a silent success.
TEST(OpenUrl, StartsTheDefaultHandlerOrSaysWhyNot) {
    char tmpl[] = "/tmp/kt-open-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const fs::path root = tmpl;
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);  // no system handlers
    setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    const fs::path handler = root / "handler";
    const fs::path out = root / "opened";
    // The script writes to a side file and renames it, so the wait below never finds a
    // half-written result.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".tmp' && mv '" << out.string()
                           << ".tmp' '" << out.string() << "'\n";
    chmod(handler.c_str(), 0755);
    ASSERT_EQ(platform::register_url_scheme("x-kt-test", {"x-kt-test.desktop", "Test", handler}), std::nullopt);

    const std::string url = "x-kt-test:/auth/start?a=1&b=two words";
    ASSERT_EQ(platform::open_url(url), std::nullopt);
    // The handler runs in a process of its own, so this polls for up to 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) usleep(10000);
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    // The script prints one line for each argument, so a URL split at its space would show as two
    // lines.
    EXPECT_EQ(got.str(), url + "\n");

    const auto err = platform::open_url("x-kt-nobody:/a");
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->empty());
    fs::remove_all(root);
}
