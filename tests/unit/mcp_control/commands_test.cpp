// The page's two MCP commands: argument extraction first, then the
// main-window rule, then the status answered as the command's value.
#include "mcp/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "desktop/context.hpp"
#include "desktop/plugin.hpp"
#include "mcp/control.hpp"
#include "runtime/runtime.hpp"

namespace fs = std::filesystem;

namespace {

// On success `value` is the command's status object; on refusal it is the rejection text as a JSON
// string.
struct Answer {
    bool ok = false;
    nlohmann::json value;
};

// Gives each test a new temporary directory, an MCP state whose token path lies in it, and a
// detached app that manages that state. Files the flow leaves next to the token, such as the
// mcp-disabled marker, therefore cannot carry over from one test to the next.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // literal.
        std::string pattern = (fs::temp_directory_path() / "kt-commands-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
        mcp::McpSettings settings;
        // Returning a string is the failure side of PipeStartResult, so every start in these tests
        // is refused and no real pipe is opened.
        settings.start_pipe = [](std::string, editor::EditorBridgePtr, rt::CancellationToken) -> mcp::PipeStartResult {
            return std::string("no pipe in this test");
        };
        state_ = mcp::new_mcp_state(dir_ / "mcp-token", settings);
        app_ = desktop::AppHandle::detached(desktop::Context{});
        app_->manage(state_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Calls a command the way the page would and turns its callback into a return value. get()
    // blocks until the command answers, on whatever thread that happens, so a command that never
    // answers would hang the test.
    Answer run(void (*command)(desktop::CommandRequest), const std::string& name, const std::string& window,
               nlohmann::json args) {
        std::promise<Answer> answered;
        desktop::CommandRequest::Init init;
        init.command = name;
        init.window_label = window;
        init.webview_label = window;
        init.local = true;
        init.args = std::move(args);
        init.app = app_;
        init.answer = [&answered](bool ok, nlohmann::json value) { answered.set_value(Answer{ok, std::move(value)}); };
        command(desktop::CommandRequest(std::move(init)));
        return answered.get_future().get();
    }

    fs::path dir_;
    std::shared_ptr<mcp::McpState> state_;
    std::optional<desktop::AppHandle> app_;
};

TEST_F(Commands, StatusFromTheMainWindow) {
    const Answer a = run(mcp::run_mcp_status, "mcp_status", "main", nlohmann::json::object());
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Nothing has been started, so command and token are null while the URL is already reported.
    EXPECT_EQ(a.value,
              nlohmann::json::parse(
                  R"({"running":false,"url":"http://127.0.0.1:17845/mcp","command":null,"token":null,"error":null})"));
}

TEST_F(Commands, RefusalsAndTheirOrder) {
    struct Case {
        const char* name;
        void (*command)(desktop::CommandRequest);
        std::string window;
        nlohmann::json args;
        // A needle starting with T is the complete sentence and is also compared for equality
        // below. The `enabled` needles only have to occur somewhere in the text, so the rest of
        // that wording may change freely.
        std::string needle;  // part of the rejection text
    };
    const Case cases[] = {
        {"status_other_window", mcp::run_mcp_status, "second", nlohmann::json::object(),
         "The command belongs to the main editor window."},
        {"status_label_case", mcp::run_mcp_status, "Main", nlohmann::json::object(),
         "The command belongs to the main editor window."},
        // Arguments are read before the window is looked at.
        {"enabled_missing_other_window", mcp::run_set_mcp_enabled, "second", nlohmann::json::object(), "`enabled`"},
        {"enabled_not_boolean", mcp::run_set_mcp_enabled, "main", {{"enabled", "true"}}, "`enabled`"},
        {"enabled_number", mcp::run_set_mcp_enabled, "main", {{"enabled", 1}}, "`enabled`"},
        {"enabled_other_window",
         mcp::run_set_mcp_enabled,
         "second",
         {{"enabled", false}},
         "The command belongs to the main editor window."},
    };
    for (const auto& c : cases) {
        const Answer a = run(c.command, c.name, c.window, c.args);
        EXPECT_FALSE(a.ok) << c.name;
        // Stops here if the value is not a string, because get<std::string>() would throw on it.
        ASSERT_TRUE(a.value.is_string()) << c.name << ": " << a.value.dump();
        EXPECT_NE(a.value.get<std::string>().find(c.needle), std::string::npos) << c.name << ": " << a.value;
        if (c.needle.front() == 'T') {
            EXPECT_EQ(a.value.get<std::string>(), c.needle) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "mcp-disabled"));  // no refused call changed anything
}

TEST_F(Commands, SetEnabledRunsTheFlowAndAnswersItsStatus) {
    const Answer off = run(mcp::run_set_mcp_enabled, "set_mcp_enabled", "main", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.value.dump();
    EXPECT_EQ(off.value["running"], false);
    // The choice is kept on disk as a marker file: switching off creates it, and switching on
    // removes it even though the start that follows fails.
    EXPECT_TRUE(fs::exists(dir_ / "mcp-disabled"));

    // A refused start is an answered status with the error, not a failed command.
    const Answer on = run(mcp::run_set_mcp_enabled, "set_mcp_enabled", "main", {{"enabled", true}});
    ASSERT_TRUE(on.ok) << on.value.dump();
    // The answer is a fixed prefix followed by the text returned by start_pipe.
    EXPECT_EQ(on.value["error"], "Could not start MCP. no pipe in this test");
    EXPECT_FALSE(fs::exists(dir_ / "mcp-disabled"));
}

TEST(SetUp, StartUpRunsBeforeTheStateIsManaged) {
    std::string pattern = (fs::temp_directory_path() / "kt-setup-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    // The temporary stream creates an empty file and closes it at once. The marker has to exist
    // before set_up_mcp_state runs, since start-up reads it there.
    std::ofstream(dir / "mcp-disabled");
    int starts = 0;
    mcp::McpSettings settings;
    // Counts starts instead of only refusing them, so the test can tell a start that was skipped
    // from one that was tried and failed.
    settings.start_pipe = [&starts](std::string, editor::EditorBridgePtr,
                                    rt::CancellationToken) -> mcp::PipeStartResult {
        ++starts;
        return std::string("unused");
    };
    auto app = desktop::AppHandle::detached(desktop::Context{});
    ASSERT_TRUE(mcp::set_up_mcp_state(app, dir / "mcp-token", settings));
    auto state = app.state<mcp::McpState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->token_path, dir / "mcp-token");
    EXPECT_EQ(starts, 0);                                                   // the marker kept the endpoints off
    EXPECT_FALSE(mcp::set_up_mcp_state(app, dir / "mcp-token", settings));  // registered once only
    fs::remove_all(dir);
}

}  // namespace
