/*
 * Checks how the command line selects stdio mode and which plug-ins the app description registers,
 * without building or running the app.
 */
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

TEST(SelectsStdioMode, OnlyTheExactFirstArgument) {
    struct Case {
        std::vector<const char*> argv;
        bool stdio;
    };
    // Only the argument right after the program name counts, compared whole: a trailing space, a
    // missing letter or a stray leading byte makes it a different argument. Later arguments are
    // ignored.
    const std::vector<Case> cases = {
        {{"kinetrope-desktop"}, false},
        {{"kinetrope-desktop", "--mcp-stdio"}, true},
        {{"kinetrope-desktop", "--mcp-stdio", "--verbose", "x"}, true},
        {{"kinetrope-desktop", "x", "--mcp-stdio"}, false},
        {{"kinetrope-desktop", "--MCP-STDIO"}, false},
        {{"kinetrope-desktop", "--mcp-stdio "}, false},
        {{"kinetrope-desktop", "--mcp-stdi"}, false},
        {{"kinetrope-desktop", "\xff--mcp-stdio"}, false},
        {{"kinetrope-desktop", "com.kinetrope.desktop:/auth/callback?code=1"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selects_stdio_mode(static_cast<int>(c.argv.size()), c.argv.data()), c.stdio)
            << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    }
}

TEST(DescribeDesktopApp, RegistersThePlugInsInOrderWithoutFault) {
    desktop::AppBuilder builder = describe_desktop_app();
    // The list is compared in order, so moving a registration fails as well.
    EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"single-instance", "deep-link", "updater", "process"}));
    EXPECT_FALSE(builder.fault());
}

}  // namespace
}  // namespace app
