/*
 * Drives dispatch_command with hand-built requests on a detached app, so no window or page is
 * needed. The fixture puts the MCP state on the app, sends a request through run() and returns
 * what the answer callback received. Commands that work on the editor registration are answered at
 * once, while the task commands are moved to their owners, which here just store them. The last
 * tests cover an app without the state and the rule for the main window.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/context.hpp"
#include "desktop/plugin.hpp"
#include "mcp/control.hpp"

namespace app {
namespace {

using nlohmann::json;

// Keeps only the id it was made with. What is sent through it is dropped and reported with an
// empty optional.
class RecordingChannel : public desktop::Channel {
public:
    explicit RecordingChannel(std::uint64_t id) : id_(id) {}
    std::optional<std::string> send(std::string) override { return std::nullopt; }
    std::uint64_t id() const override { return id_; }

private:
    std::uint64_t id_;
};

// What became of one request. "taken" is what the dispatcher returned and the other fields are set
// by the answer callback, so a task command ends with taken true and answered false.
struct Result {
    bool taken = false;
    bool answered = false;
    bool ok = false;
    json value;
};

const json kTool = {{"name", "get_editor_state"}, {"inputSchema", {{"type", "object"}}}};
const std::string kMainOnly = "The command belongs to the main editor window.";

class Commands : public ::testing::Test {
protected:
    // The state must be managed before the first run(), because the editor commands look it up on
    // the app; the last tests show the error they give without it.
    void SetUp() override {
        app.emplace(desktop::AppHandle::detached(desktop::Context{}));
        state = mcp::new_mcp_state(std::filesystem::temp_directory_path() / "kt-commands-test" / "mcp-token");
        app->manage(state);
        // All three owners store the request in the same list, in order of arrival. Moving it
        // there keeps it alive and unanswered after the dispatcher returns.
        owners.mcp_status = [this](desktop::CommandRequest r) { handed.push_back(std::move(r)); };
        owners.set_mcp_enabled = [this](desktop::CommandRequest r) { handed.push_back(std::move(r)); };
        owners.desktop_sign_in = [this](desktop::CommandRequest r) { handed.push_back(std::move(r)); };
    }

    Result run(const std::string& name, const std::string& window, json args) {
        // Shared with the answer callback, which lives inside the request. A task command's
        // request moves on into "handed" and outlives this call, so a reference to a local would
        // dangle.
        auto result = std::make_shared<Result>();
        desktop::CommandRequest::Init init;
        init.command = name;
        init.window_label = window;
        init.local = true;
        init.args = std::move(args);
        init.app = *app;
        init.answer = [result](bool ok, json v) {
            result->answered = true;
            result->ok = ok;
            result->value = std::move(v);
        };
        init.make_channel = [](std::uint64_t id) { return std::make_shared<RecordingChannel>(id); };
        desktop::CommandRequest request(std::move(init));
        result->taken = dispatch_command(request, owners);
        // A task command's request has been moved from by now. The check expects such an emptied
        // request to count as answered too, although result->answered is still false.
        EXPECT_EQ(request.answered(), result->taken) << name;  // an untaken request is left for the framework
        Result copy = *result;
        return copy;
    }

    // Reads the registration under the editor's lock and returns a copy of the id, or an empty
    // optional when no editor is registered.
    std::optional<std::string> registered_id() {
        std::lock_guard lock(state->editor->lock);
        if (!state->editor->registration) return std::nullopt;
        return state->editor->registration->connection_id;
    }

    std::optional<desktop::AppHandle> app;
    std::shared_ptr<mcp::McpState> state;
    TaskCommandOwners owners;
    std::vector<desktop::CommandRequest> handed;
};

// The rows share one state and build on each other, so their order matters. Row two registers
// "c1", the failing rows after it must leave "c1" in place, and only the last row removes it. A
// new row must state the registration that the rows before it leave behind.
TEST_F(Commands, TableOfOutcomes) {
    const json registration = {
        {"connectionId", "c1"}, {"tools", json::array({kTool})}, {"channel", "__kt_channel__:3"}};
    struct Case {
        std::string name, window;
        json args;
        bool ok;
        // The expected answer. Null is a success without a result, and an empty string marks the
        // row whose message is only compared by its beginning.
        json value;
        // The id registered once the row has run, which shows that a refused command changed
        // nothing.
        std::optional<std::string> registered_after;
    };
    const std::vector<Case> cases = {
        // From another window: refused, the registration untouched.
        {"register_editor", "settings", registration, false, kMainOnly, std::nullopt},
        {"register_editor", "main", registration, true, nullptr, "c1"},
        {"register_editor",
         "main",
         {{"connectionId", 5}, {"tools", json::array()}, {"channel", "__kt_channel__:3"}},
         false,
         "",
         "c1"},
        {"register_editor",
         "main",
         {{"connectionId", "c2"}, {"channel", "__kt_channel__:3"}},
         false,
         "invalid args `tools` for command `register_editor`: command register_editor missing required key tools",
         "c1"},
        {"register_editor",
         "main",
         {{"connectionId", "c2"}, {"tools", json::array()}, {"channel", 7}},
         false,
         "invalid args `channel` for command `register_editor`: expected a channel created by the page",
         "c1"},
        {"unregister_editor", "other", {{"connectionId", "c1"}}, false, kMainOnly, "c1"},
        {"unregister_editor", "main", {{"connectionId", "not-registered"}}, true, nullptr, "c1"},
        // Arguments come before the window: the missing "result" is reported to any window.
        {"finish_editor_call",
         "other",
         {{"connectionId", "c1"}, {"id", "call-1"}},
         false,
         "invalid args `result` for command `finish_editor_call`: command finish_editor_call missing required key "
         "result",
         "c1"},
        {"finish_editor_call",
         "other",
         {{"connectionId", "c1"}, {"id", "call-1"}, {"result", {{"ok", true}}}},
         false,
         kMainOnly,
         "c1"},
        {"finish_editor_call",
         "main",
         {{"connectionId", "nobody"}, {"id", "x"}, {"result", {{"ok", true}}}},
         true,
         nullptr,
         "c1"},
        {"unregister_editor", "main", {{"connectionId", "c1"}}, true, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = run(c.name, c.window, c.args);
        EXPECT_TRUE(result.taken) << c.name;
        // Stops here when no answer came, since the value read below would be meaningless.
        ASSERT_TRUE(result.answered) << c.name;
        EXPECT_EQ(result.ok, c.ok) << c.name << " " << c.args.dump();
        if (c.value == "") {
            // The JSON reader's message: only its framing is ours.
            EXPECT_EQ(
                result.value.get<std::string>().rfind("invalid args `connectionId` for command `register_editor`: ", 0),
                0u)
                << result.value;
        } else {
            EXPECT_EQ(result.value, c.value) << c.name << " " << c.args.dump();
        }
        EXPECT_EQ(registered_id(), c.registered_after) << c.name << " " << c.args.dump();
    }
}

// The dispatcher applies neither the main window rule nor an answer of its own to these commands.
// They arrive from window "other" with label and arguments unchanged, so such decisions are left
// to the owner.
TEST_F(Commands, TaskCommandsAreHandedOverUnanswered) {
    for (const char* name : {"mcp_status", "set_mcp_enabled", "desktop_sign_in"}) {
        auto result = run(name, "other", {{"enabled", true}});
        EXPECT_TRUE(result.taken) << name;
        EXPECT_FALSE(result.answered) << name;
    }
    ASSERT_EQ(handed.size(), 3u);
    // Index 1 is the second name of the loop, as the owners append in call order.
    EXPECT_EQ(handed[1].command(), "set_mcp_enabled");
    EXPECT_EQ(handed[1].window_label(), "other");
    EXPECT_EQ(handed[1].args(), json({{"enabled", true}}));
}

TEST_F(Commands, UnknownNamesAreNotTaken) {
    // Names must match exactly: other letter case, a hyphen for the underscore, an empty name and
    // a plugin command are all left for the framework.
    for (const char* name : {"REGISTER_EDITOR", "Register_editor", "mcp-status", "", "plugin:window|close"}) {
        auto result = run(name, "main", json::object());
        EXPECT_FALSE(result.taken) << name;
        EXPECT_FALSE(result.answered) << name;
    }
    EXPECT_TRUE(handed.empty());
}

TEST(CommandsWithoutState, ImmediateCommandsNameTheMissingState) {
    auto app = desktop::AppHandle::detached(desktop::Context{});
    // Declared before the request, so it outlives the callback that writes to it by reference.
    json answer;
    desktop::CommandRequest::Init init;
    init.command = "unregister_editor";
    init.window_label = "main";
    init.args = {{"connectionId", "c1"}};
    init.app = app;
    init.answer = [&](bool, json v) { answer = std::move(v); };
    desktop::CommandRequest request(std::move(init));
    // Empty owners are enough, since this command is answered by the dispatcher itself. It counts
    // as taken even though it fails.
    EXPECT_TRUE(dispatch_command(request, TaskCommandOwners{}));
    EXPECT_EQ(answer,
              "state not managed for field `state` on command `unregister_editor`. You must call `.manage()` before "
              "using this command");
}

TEST(MainWindowRule, ErrorValueIsTheExactSentence) {
    // The error is a plain JSON string, not an object with a message field.
    EXPECT_EQ(main_window_only_error(), json("The command belongs to the main editor window."));
    EXPECT_EQ(main_window_only_error().get<std::string>().size(), 46u);
    EXPECT_TRUE(is_main_window("main"));
    EXPECT_FALSE(is_main_window("Main"));
    EXPECT_FALSE(is_main_window("main2"));
    EXPECT_FALSE(is_main_window(""));
}

}  // namespace
}  // namespace app
