/*
 * Runs desktop_data_dir() under controlled environments to fix its order of choice:
 * KINETROPE_DESKTOP_DATA_DIR is taken unchanged, then XDG_DATA_HOME and last HOME serve as a base
 * for the application's directory, and with none of them set the result is an error instead of a
 * path.
 */
#include "mcp_pipe/stdio_proxy.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

TEST(DesktopDataDir, Rules) {
    // std::nullopt stands for an unset variable, which is not the same as an empty one: the empty
    // data_dir still wins over XDG_DATA_HOME.
    struct Case {
        std::optional<std::string> data_dir, xdg_data_home, home;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"/custom/dir", "/x", "/home/u", fs::path("/custom/dir")},
        {"", "/x", "/home/u", fs::path("")},  // set but empty: used as it is
        {"relative/dir", std::nullopt, std::nullopt, fs::path("relative/dir")},
        {std::nullopt, "/x/data", "/home/u", fs::path("/x/data/com.kinetrope.desktop")},
        {std::nullopt, std::nullopt, "/home/u", fs::path("/home/u/.local/share/com.kinetrope.desktop")},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("KINETROPE_DESKTOP_DATA_DIR", c.data_dir);
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        auto outcome = mcp_pipe::desktop_data_dir();
        ASSERT_TRUE(outcome.dir) << testing::PrintToString(c.data_dir);
        EXPECT_EQ(*outcome.dir, *c.expected);
    }
}

TEST(DesktopDataDir, NoneOfTheVariablesIsTheNotFoundError) {
    ScopedEnv env;
    env.set("KINETROPE_DESKTOP_DATA_DIR", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    auto outcome = mcp_pipe::desktop_data_dir();
    EXPECT_FALSE(outcome.dir);
    // Guards the dereferences below, since EXPECT_FALSE alone lets the test go on.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, mcp_pipe::ProxyErrorKind::not_found);
    EXPECT_EQ(outcome.error->text, "Cannot locate the desktop data directory.");
}

}  // namespace
