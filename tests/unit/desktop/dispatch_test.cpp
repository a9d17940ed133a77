/*
 * Sends requests through dispatch_request in a detached app and checks who answers. The fixture
 * installs an access check, one plugin and a handler for the program's own commands, and call()
 * returns the captured answer as an Outcome. Names of the form plugin:name|command must pass the
 * access check before their owner sees them. Other names go to the program's handler, and are
 * checked first only when the page is not local.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include "app_core.hpp"
#include "desktop/plugin.hpp"

namespace desktop::detail {
namespace {

class EchoPlugin : public Plugin {
public:
    std::string name() const override { return "updater"; }
    bool handle_command(std::string_view command, CommandRequest& request) override {
        // Returning false leaves the request unanswered and tells the dispatcher that the command
        // is unknown here. That is how an allowed plugin:updater|install ends as "not found".
        if (command != "check") return false;
        request.resolve("checked");
        return true;
    }
};

struct Outcome {
    bool ok = false;
    nlohmann::json value;
    // Tells a refusal from silence: without it, a callback that was not run would look like a
    // rejection, since ok starts as false.
    bool answered = false;
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        Context context;
        context.identifier = "org.example.test";
        context.access_check = [this](const AccessQuery& q) {
            // Recorded before the decision, so refused queries are listed too and a test can tell
            // whether the check was consulted at all.
            queries.push_back(std::string(q.command));
            return q.local && q.window_label == "main" &&
                   (q.command == "plugin:updater|check" || q.command == "plugin:updater|install" ||
                    q.command == "plugin:app|identifier" || q.command == "plugin:menu|new" ||
                    q.command == "plugin:window|is_maximized");
        };
        std::vector<std::unique_ptr<Plugin>> plugins;
        plugins.push_back(std::make_unique<EchoPlugin>());
        app = AppHandle::detached(std::move(context), std::move(plugins));
        // The comparison is case sensitive, so MCP_STATUS is declined here and is reported as not
        // found.
        app->core()->invoke_handler = [this](CommandRequest& r) {
            if (r.command() != "mcp_status") return false;
            handled.push_back(r.window_label());
            r.resolve("status");
            return true;
        };
    }

    Outcome call(const std::string& name, const std::string& window = "main", bool local = true) {
        Outcome outcome;
        CommandRequest::Init init;
        init.command = name;
        init.window_label = window;
        init.webview_label = window;
        init.local = local;
        init.app = *app;
        // Writes to a local of this function by reference, so the answer has to arrive before call
        // returns. The handlers in this fixture answer while they run.
        init.answer = [&](bool ok, nlohmann::json v) { outcome = {ok, std::move(v), true}; };
        dispatch_request(app->core(), CommandRequest(std::move(init)), local ? "app://localhost/" : "http://x/");
        return outcome;
    }

    std::optional<AppHandle> app;
    std::vector<std::string> queries;
    std::vector<std::string> handled;
};

TEST_F(Dispatch, RoutesByTheAccessCheckThenByOwner) {
    struct Case {
        std::string command, window;
        bool local;
        bool ok;
        nlohmann::json value;
    };
    // The first refusals show the order of the steps. plugin:updater|install passes the check,
    // then the plugin declines it, giving "not found". plugin:updater|download_and_install is
    // stopped by the check itself, giving "not allowed by ACL", and the plugin's view of it does
    // not matter.
    const std::vector<Case> cases = {
        {"plugin:updater|check", "main", true, true, "checked"},
        {"plugin:updater|install", "main", true, false, "Command plugin:updater|install not found"},
        {"plugin:updater|download_and_install", "main", true, false,
         "Command plugin:updater|download_and_install not allowed by ACL"},
        {"plugin:updater|check", "main-2", true, false, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:updater|check", "main", false, false, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:app|identifier", "main", true, true, "org.example.test"},
        {"plugin:menu|new", "main", true, false, "plugin:menu|new is not supported on this platform"},
        // Allowed, but the calling window is not open in a detached app.
        {"plugin:window|is_maximized", "main", true, false, "The window main is not open."},
        // The program's commands: not checked from a local page, whatever the window.
        {"mcp_status", "main", true, true, "status"},
        {"mcp_status", "other", true, true, "status"},
        {"MCP_STATUS", "main", true, false, "Command MCP_STATUS not found"},
        // From a page that is not local they are checked, and refused.
        {"mcp_status", "main", false, false, "Command mcp_status not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto outcome = call(c.command, c.window, c.local);
        // Checked apart from ok, because an unanswered outcome has the same ok value as the
        // refusals in the table.
        EXPECT_TRUE(outcome.answered) << c.command;
        EXPECT_EQ(outcome.ok, c.ok) << c.command << " from " << c.window;
        EXPECT_EQ(outcome.value, c.value) << c.command << " from " << c.window;
    }
}

TEST_F(Dispatch, LocalProgramCommandsSkipTheCheck) {
    call("mcp_status", "other", true);
    EXPECT_TRUE(queries.empty());
    call("mcp_status", "main", false);
    // Comparing the whole list proves two things: the refused call asked exactly once, and the
    // local call before it left no entry.
    EXPECT_EQ(queries, std::vector<std::string>{"mcp_status"});
}

TEST(SplitBuiltinName, ReadsPluginAndCommand) {
    // The name is split at the bar once the plugin: prefix is removed, and a hyphen belongs to the
    // plugin part. The rejected forms below lack the bar, have an empty side, or lack the prefix.
    auto parts = split_builtin_name("plugin:deep-link|get_current");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->plugin, "deep-link");
    EXPECT_EQ(parts->command, "get_current");
    EXPECT_FALSE(split_builtin_name("plugin:window"));
    EXPECT_FALSE(split_builtin_name("plugin:|close"));
    EXPECT_FALSE(split_builtin_name("plugin:window|"));
    EXPECT_FALSE(split_builtin_name("window|close"));
}

}  // namespace
}  // namespace desktop::detail
