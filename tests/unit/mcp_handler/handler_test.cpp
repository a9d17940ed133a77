// McpHandler's three operations with a scripted page behind the bridge.
#include "mcp/handler.hpp"

#include <gtest/gtest.h>

#include "editor/tool_result.hpp"
#include "mcp_protocol/session.hpp"
#include "runtime/runtime.hpp"
#include "support/scripted_page.hpp"

namespace {

using editor_test::ScriptedPage;
using nlohmann::json;
using namespace std::chrono_literals;

// What the page registers. Two of the tools carry untrustedContentHint, which clients must not see
// in the list.
const json kPageTools = json::parse(R"([
  {"name":"get_motion_design_skill","description":"Guidance.","inputSchema":{"type":"object","properties":{},"required":[],"additionalProperties":false},"annotations":{"readOnlyHint":true}},
  {"name":"get_editor_state","description":"Reads.","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true,"untrustedContentHint":true}},
  {"name":"preview","description":"Previews.","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false,"untrustedContentHint":true}}
])");

// The expected answer to a list request: the same tools in the same order with
// untrustedContentHint removed and the other fields kept.
const json kListed = json::parse(R"({"tools":[
  {"name":"get_motion_design_skill","description":"Guidance.","inputSchema":{"type":"object","properties":{},"required":[],"additionalProperties":false},"annotations":{"readOnlyHint":true}},
  {"name":"get_editor_state","description":"Reads.","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}},
  {"name":"preview","description":"Previews.","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":false}}
]})");

mcp_protocol::ListToolsOutcome list(mcp::McpHandler& handler, const json& params) {
    return rt::block_on(handler.list_tools(params));
}

// No page is registered here, so the information must not depend on one.
TEST(McpHandler, ServerInformationIsFixed) {
    mcp::McpHandler handler(editor::new_editor_bridge_state());
    EXPECT_EQ(handler.server_info(), json::parse(R"({
    "name":"kinetrope-desktop","version":"0.1.5","capabilities":{"tools":{}},
    "instructions":"Use get_editor_state to read the open Kinetrope canvas before editing. Use get_motion_design_skill for animation guidance. MCP cannot export files. Use the editor to export."})"));
}

TEST(McpHandler, ListsTheRegisteredToolsInOrderWhateverTheCursor) {
    auto state = editor::new_editor_bridge_state();
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kPageTools));
    mcp::McpHandler handler(state);
    // The whole list comes in one answer, so a cursor or metadata in the request changes nothing
    // and no next cursor is returned.
    for (const char* params : {"{}", R"({"cursor":"page-2"})", R"({"_meta":{"progressToken":1}})"}) {
        auto outcome = list(handler, json::parse(params));
        ASSERT_TRUE(outcome.ok()) << params;
        EXPECT_EQ(*outcome, kListed) << params;
    }
}

TEST(McpHandler, ReadyToolListIsTheSameAnswerAndFollowsEachRegistration) {
    auto state = editor::new_editor_bridge_state();
    // Held by a shared pointer because the session created below takes the same handler.
    auto handler = std::make_shared<mcp::McpHandler>(state);
    EXPECT_EQ(handler->ready_tool_list(), nullptr) << "no page: nothing ready";
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kPageTools));
    ASSERT_NE(handler->ready_tool_list(), nullptr);
    EXPECT_EQ(json::parse(*handler->ready_tool_list()), kListed);

    // Through the library, the ready text is the whole response, byte for byte
    // what the awaited path encodes.
    mcp_protocol::ServerSession session(handler);
    // The id contains a letter outside ASCII, so the comparison below also shows that the ready
    // path encodes the id just as the normal path does.
    auto exchange = session.accept(json::parse(R"({"jsonrpc":"2.0","id":"a\u00e9","method":"tools/list"})"));
    // Immediate because the page has registered and its list text is ready, so nothing has to be
    // awaited.
    ASSERT_TRUE(exchange.is_immediate());
    auto text = rt::block_on(exchange.answer_text());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, mcp_protocol::encode_compact(mcp_protocol::result_response(json("a\u00e9"), kListed)));

    // A new registration brings its own list; the one handed out before stays valid.
    auto before = handler->ready_tool_list();
    // A registration replaces the earlier tools rather than adding to them: three become one. The
    // text held in before is shared, so it survives the change.
    ASSERT_TRUE(page->register_tools(json::parse(R"([{"name":"only","inputSchema":{"type":"object"}}])")));
    EXPECT_EQ(json::parse(*handler->ready_tool_list())["tools"].size(), 1u);
    EXPECT_EQ(json::parse(*before), kListed);
    page->unregister();
    EXPECT_EQ(handler->ready_tool_list(), nullptr);
}

TEST(McpHandler, ListWaitsForThePageOrAnswersTheOpeningError) {
    auto state = editor::new_editor_bridge_state();
    // With no page registered, this handler gives up after 20 ms and the request ends in a
    // protocol error, not an empty list.
    mcp::McpHandler quick(state, {.list_wait = 20ms});
    auto refused = list(quick, json::object());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_json(),
              json::parse(R"({"code":-32603,"message":"The desktop editor is still opening."})"));

    // A list that is already waiting answers as soon as the page registers,
    // while a call at the same time is refused at once.
    mcp::McpHandler patient(state, {.list_wait = 60'000ms});
    // Spawned so that the request can wait while the test thread makes a call and then registers
    // the page.
    auto waiting = rt::spawn(patient.list_tools(json::object()));
    // The list wait does not apply to calls. The refusal arrives as a tool result with text
    // content, unlike the protocol error of a refused list.
    json early = rt::block_on(patient.call_tool("get_editor_state", json::object(), {}));
    EXPECT_EQ(early["content"][0]["text"], editor::kEditorStillOpening);
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kPageTools));
    auto outcome = rt::block_on(waiting.join()).get();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(*outcome, kListed);
}

TEST(McpHandler, CallsGoThroughTheBridgeWithTheConfiguredBound) {
    auto state = editor::new_editor_bridge_state();
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kPageTools));
    // Plays the page's side: a returned value is its reply, and nullopt leaves the call open so
    // that the configured bound has to end it.
    page->set_script([](const std::string& name, const json&) -> std::optional<json> {
        if (name == "preview") return std::nullopt;  // never answers
        return json{{"ok", true}, {"data", {{"open", true}}}};
    });
    mcp::McpHandler handler(state, {.call_timeout = 20ms});
    // Arguments may be absent altogether, and the call still reaches the page.
    json answered = rt::block_on(handler.call_tool("get_editor_state", std::nullopt, {}));
    // The page's data object appears twice, as compact JSON text and as structured content. The
    // surrounding ok flag is not passed on; it shows as isError false.
    EXPECT_EQ(
        answered,
        json::parse(
            R"({"content":[{"type":"text","text":"{\"open\":true}"}],"structuredContent":{"open":true},"isError":false})"));
    // The page stays silent, so this returns after about 20 ms with a text saying that the call
    // was not confirmed.
    json unanswered = rt::block_on(handler.call_tool("preview", json{{"action", "capture"}}, {}));
    EXPECT_EQ(unanswered["content"][0]["text"], editor::kCallNotConfirmed);
    // Running out of time also sends the page a cancel message, which must be the last thing
    // delivered to it.
    EXPECT_EQ(page->delivered().back()["type"], "cancel");
}

}  // namespace
