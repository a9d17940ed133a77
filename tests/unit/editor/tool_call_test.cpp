// The tools/call flow against a scripted page: replies, late replies, no
// reply, re-registration, failed delivery, cancellation and abandonment.
#include "editor/tool_call.hpp"

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "editor/tool_result.hpp"
#include "runtime/runtime.hpp"
#include "support/scripted_page.hpp"

namespace {

using editor_test::ScriptedPage;
using nlohmann::json;
using namespace std::chrono_literals;

// The page gives these tools no behaviour of their own: what a call gets back, or whether it gets
// anything, depends on the script set on the page. Without a script every call stays unanswered,
// whichever tool it names.
const json kTools = json::parse(R"([
  {"name":"get_editor_state","inputSchema":{"type":"object"}},
  {"name":"preview","inputSchema":{"type":"object"}},
  {"name":"slow","inputSchema":{"type":"object"}}
])");

// Long enough never to pass in a test that expects a reply.
constexpr auto kNeverInATest = std::chrono::milliseconds(60'000);

// Checks the shape the error results share, one content item with isError true, and returns its
// text for comparison with an expected sentence. A missing isError counts as false and so fails.
// The checks are EXPECT, so a mismatch is reported with the dumped result and the test goes on.
std::string error_text(const json& result) {
    EXPECT_EQ(result.value("isError", false), true) << result.dump();
    EXPECT_EQ(result["content"].size(), 1u) << result.dump();
    return result["content"][0].value("text", "");
}

// Runs one call to its end on the test's own thread. That suits calls which the page answers from
// inside send(), or which a timeout or an already cancelled token ends; a test that must act while
// the call waits spawns it instead.
json call(const editor::EditorBridgePtr& state, std::string name, std::optional<json> arguments,
          std::chrono::milliseconds timeout = kNeverInATest, rt::CancellationToken cancel = {}) {
    return rt::block_on(editor::forward_tool_call(state, std::move(name), std::move(arguments), cancel, timeout));
}

// The page keeps only a weak pointer to the bridge, so `state` is what keeps the bridge alive, and
// it must be declared before `page`, which is built from it.
struct Fixture {
    editor::EditorBridgePtr state = editor::new_editor_bridge_state();
    std::shared_ptr<ScriptedPage> page = ScriptedPage::make(state, "conn-1");
    Fixture() { EXPECT_TRUE(page->register_tools(kTools)); }
};

TEST(ForwardToolCall, RefusesWithoutAPageOrTool) {
    auto state = editor::new_editor_bridge_state();
    EXPECT_EQ(error_text(call(state, "get_editor_state", json::object())), editor::kEditorStillOpening);

    // A page that registers an empty tool list is still a registered page, so the refusal changes
    // from "still opening" to "tool not provided".
    auto empty = ScriptedPage::make(state, "empty");
    ASSERT_TRUE(empty->register_tools(json::array()));
    EXPECT_EQ(error_text(call(state, "get_editor_state", json::object())), editor::kToolNotProvided);

    // This fixture has a bridge of its own, apart from the one above. The name differs from a
    // registered tool only in its capitals, and neither page may see a message for a refused call.
    Fixture f;
    EXPECT_EQ(error_text(call(f.state, "Get_Editor_State", json::object())), editor::kToolNotProvided);
    EXPECT_TRUE(f.page->attempts().empty());
    EXPECT_TRUE(empty->attempts().empty());
}

TEST(ForwardToolCall, SendsTheCallAndMapsAnImmediateReply) {
    Fixture f;
    // The script runs inside send(), so the reply comes back before the delivery has returned. The
    // call must therefore be pending before it is sent, or its reply would find nothing to finish.
    f.page->set_script([](const std::string&, const json& input) -> std::optional<json> {
        return json{{"ok", true}, {"data", {{"echo", input}}}};
    });
    // An absent argument value and a JSON null are both sent as an empty object. The last case
    // shows that keys go out sorted, whatever order they arrived in.
    struct Case {
        const char* label;
        std::optional<json> arguments;
        const char* input_text;
    } cases[] = {
        {"no arguments", std::nullopt, "{}"},
        {"null arguments", json(), "{}"},
        {"keys arrive b then a", json::parse(R"({"b":1,"a":2})"), R"({"a":2,"b":1})"},
    };
    for (const auto& c : cases) {
        // One page serves all the cases and its record keeps growing, so each case counts from
        // where the previous one ended.
        auto before = f.page->texts().size();
        json result = call(f.state, "get_editor_state", c.arguments);
        EXPECT_EQ(result["isError"], false) << c.label;
        EXPECT_EQ(result["content"][0]["text"], std::string(R"({"echo":)") + c.input_text + "}") << c.label;
        auto texts = f.page->texts();
        ASSERT_EQ(texts.size(), before + 1) << c.label << ": a reply means no cancel message";
        json message = json::parse(texts.back());
        // The id has the form of a random (version 4) UUID in lower case: the third group starts
        // with 4 and the fourth with 8, 9, a or b.
        EXPECT_TRUE(
            std::regex_match(message["id"].get<std::string>(),
                             std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        // Comparing the raw text pins the key order type, id, name, input. A default nlohmann
        // object would write id, input, name, type, so comparing parsed values would not notice a
        // change.
        EXPECT_EQ(texts.back(), R"({"type":"call","id":")" + message["id"].get<std::string>() +
                                    R"(","name":"get_editor_state","input":)" + c.input_text + "}")
            << c.label;
    }
    // `pending` is shared with whatever thread finishes a call, so it is read under the bridge's
    // lock. An answered call must have left no entry behind.
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, PreviewCaptureCarriesItsImage) {
    Fixture f;
    // The script returns the image whatever the input is, so the three calls below differ only in
    // their arguments, and those alone decide whether the image is accepted.
    f.page->set_script([](const std::string&, const json&) -> std::optional<json> {
        return json::parse(
            R"({"ok":true,"data":{"w":2},"content":[{"type":"image","mimeType":"image/jpeg","data":"/9j/"}]})");
    });
    json capture = call(f.state, "preview", json{{"action", "capture"}});
    EXPECT_EQ(capture, json::parse(R"({"content":[{"type":"text","text":"{\"w\":2}"},
      {"type":"image","mimeType":"image/jpeg","data":"/9j/"}],"structuredContent":{"w":2},"isError":false})"));
    EXPECT_EQ(error_text(call(f.state, "preview", std::nullopt)), editor::kImagesOnlyForPreview);
    EXPECT_EQ(error_text(call(f.state, "preview", json{{"action", "play"}})), editor::kImagesOnlyForPreview);
}

TEST(ForwardToolCall, NoReplyTimesOutCancelsAtThePageAndDropsTheLateReply) {
    Fixture f;
    // No script is set, so nothing answers and the 20 ms limit ends the call.
    json result = call(f.state, "slow", json::object(), 20ms);
    EXPECT_EQ(error_text(result), editor::kCallNotConfirmed);
    auto messages = f.page->delivered();
    ASSERT_EQ(messages.size(), 2u);
    const std::string id = messages[0]["id"];
    EXPECT_EQ(f.page->texts()[1], R"({"type":"cancel","id":")" + id + R"("})");
    // The late reply changes nothing.
    EXPECT_TRUE(f.page->reply(id, json{{"ok", true}}));
    // reply() returning true says only that the reply could be read and the bridge still exists,
    // not that a call was waiting. The unchanged count shows that the late reply caused no further
    // message.
    EXPECT_EQ(f.page->delivered().size(), 2u);
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, LateReplyWithinTheBoundIsDelivered) {
    Fixture f;
    // Spawned rather than run through call(), because this thread has to supply the reply while
    // the call is waiting.
    auto task = rt::spawn(editor::forward_tool_call(f.state, "slow", json::object(), {}, kNeverInATest));
    auto id = f.page->call_id(0);
    ASSERT_TRUE(id);
    // Another connection's reply is dropped; the call keeps waiting for its own.
    editor::finish_pending_call(f.state, "conn-2", *id, editor::EditorReply{true, json("stranger"), {}, {}});
    EXPECT_TRUE(f.page->reply(*id, json{{"ok", true}, {"data", "late"}}));
    json result = rt::block_on(task.join()).get();
    // String data is written as JSON text, so the quotes are part of the result. The text also
    // shows whose reply won: "late" and not "stranger".
    EXPECT_EQ(result["content"][0]["text"], "\"late\"");
    EXPECT_EQ(f.page->delivered().size(), 1u);
}

TEST(ForwardToolCall, RegistrationChangeEndsWaitingCallsWithoutCancelMessages) {
    enum class Change { register_other, register_same, unregister };
    // Each change gets a new fixture, so the attempt count below starts from zero. Registering the
    // same connection again with the same channel ends the waiting call just as a different page
    // does.
    for (Change change : {Change::register_other, Change::register_same, Change::unregister}) {
        Fixture f;
        auto task = rt::spawn(editor::forward_tool_call(f.state, "slow", json::object(), {}, kNeverInATest));
        ASSERT_TRUE(f.page->call_id(0));
        std::shared_ptr<ScriptedPage> other;
        switch (change) {
            case Change::register_other:
                other = ScriptedPage::make(f.state, "conn-2");
                ASSERT_TRUE(other->register_tools(kTools));
                break;
            case Change::register_same:
                ASSERT_TRUE(f.page->register_tools(kTools));
                break;
            case Change::unregister:
                f.page->unregister();
                break;
        }
        EXPECT_EQ(error_text(rt::block_on(task.join()).get()), editor::kEditorDisconnected);
        // attempts() also counts sends that failed, so a cancel that was tried and refused would
        // show up here too.
        EXPECT_EQ(f.page->attempts().size(), 1u) << "only the call, no cancel";
        if (other) {
            EXPECT_TRUE(other->attempts().empty());
        }
    }
}

TEST(ForwardToolCall, FailedDeliveryStillAttemptsTheCancelOnTheSameChannel) {
    Fixture f;
    // A gone page still records each attempt but returns an error from send(). The checks below
    // therefore read attempts(); delivered() would be empty.
    f.page->set_gone(true);
    EXPECT_EQ(error_text(call(f.state, "get_editor_state", json::object())), editor::kEditorDisconnected);
    auto attempts = f.page->attempts();
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0]["type"], "call");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(attempts[1], (json{{"type", "cancel"}, {"id", attempts[0]["id"]}}));
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, CancellationWhileWaitingTellsThePage) {
    Fixture f;
    rt::CancellationToken cancel;
    auto task = rt::spawn(editor::forward_tool_call(f.state, "slow", json::object(), cancel, kNeverInATest));
    // Waiting for the call message first makes sure the cancellation meets a call that is already
    // at the page, not one that has yet to start.
    auto id = f.page->call_id(0);
    ASSERT_TRUE(id);
    cancel.cancel();
    EXPECT_EQ(error_text(rt::block_on(task.join()).get()), editor::kCallCancelled);
    // The result may be read before the page has recorded the cancel message, so the test waits
    // for the second attempt instead of assuming it.
    ASSERT_TRUE(f.page->wait_for_attempts(2));
    EXPECT_EQ(f.page->texts()[1], R"({"type":"cancel","id":")" + *id + R"("})");
}

TEST(ForwardToolCall, CancelledBeforeItStartsLeavesNothingUnmatched) {
    // Which side wins is random when both are ready; either way a call that
    // reached the page is followed by its cancel and nothing stays pending.
    Fixture f;
    for (int i = 0; i < 20; ++i) {
        rt::CancellationToken cancel;
        cancel.cancel();
        auto before = f.page->attempts().size();
        json result = call(f.state, "slow", json::object(), kNeverInATest, cancel);
        EXPECT_EQ(error_text(result), editor::kCallCancelled);
        auto attempts = f.page->attempts();
        // A count of before + 1 would mean a call that reached the page and was never cancelled
        // there.
        ASSERT_TRUE(attempts.size() == before || attempts.size() == before + 2);
        if (attempts.size() == before + 2) {
            EXPECT_EQ(attempts[before + 1], (json{{"type", "cancel"}, {"id", attempts[before]["id"]}}));
        }
    }
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, AReplyRacingTheCancelGivesExactlyOneOutcome) {
    // The reply and the cancel each try to take the pending entry; whichever
    // gets it decides, and only a lost reply is followed by a cancel message.
    Fixture f;
    // The winner depends on thread timing, so the race is repeated. Each round sends its own
    // number as data, which ties a delivered result to the reply of that round.
    for (int i = 0; i < 100; ++i) {
        rt::CancellationToken cancel;
        auto before = f.page->attempts().size();
        auto task = rt::spawn(editor::forward_tool_call(f.state, "slow", json::object(), cancel, kNeverInATest));
        // The call must have reached the page before either side starts, since the replier needs
        // its id. Earlier rounds have recorded all their messages by now, so index `before` is
        // this round's call.
        ASSERT_TRUE(f.page->wait_for_attempts(before + 1));
        const std::string id = f.page->attempts()[before]["id"];
        std::thread replier([&] { f.page->reply(id, json{{"ok", true}, {"data", i}}); });
        cancel.cancel();
        // The thread uses `id` and `i` by reference, so it has to be joined before the round ends.
        replier.join();
        json result = rt::block_on(task.join()).get();
        auto attempts = f.page->attempts();
        if (result["isError"] == false) {
            EXPECT_EQ(result["content"][0]["text"], std::to_string(i));
            EXPECT_EQ(attempts.size(), before + 1) << "no cancel after a delivered reply";
        } else {
            EXPECT_EQ(error_text(result), editor::kCallCancelled);
            ASSERT_EQ(attempts.size(), before + 2);
            EXPECT_EQ(attempts[before + 1], (json{{"type", "cancel"}, {"id", id}}));
        }
    }
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, AbandonedRequestDropsItsGuardAndTellsThePage) {
    Fixture f;
    auto task = rt::spawn(editor::forward_tool_call(f.state, "slow", json::object(), {}, kNeverInATest));
    auto id = f.page->call_id(0);
    ASSERT_TRUE(id);
    // Nobody reads a result after this. The cancel message and the removal of the pending entry
    // must come from the clean-up of the dropped call, which need not be finished when abort()
    // returns, hence the wait below.
    task.abort();
    ASSERT_TRUE(f.page->wait_for_attempts(2));
    EXPECT_EQ(f.page->texts()[1], R"({"type":"cancel","id":")" + *id + R"("})");
    std::lock_guard hold(f.state->lock);
    EXPECT_TRUE(f.state->pending.empty());
}

TEST(ForwardToolCall, ConcurrentCallsGetDistinctIdsAndTheirOwnReplies) {
    Fixture f;
    constexpr int kCalls = 16;
    std::vector<rt::TaskHandle<json>> tasks;
    for (int i = 0; i < kCalls; ++i) {
        tasks.push_back(rt::spawn(editor::forward_tool_call(f.state, "slow", json{{"n", i}}, {}, kNeverInATest)));
    }
    // No reply is sent until all 16 calls have reached the page, so they are all waiting at the
    // same time and a reply given to the wrong call would show.
    ASSERT_TRUE(f.page->wait_for_attempts(kCalls));
    std::set<std::string> ids;
    for (const json& m : f.page->delivered()) {
        ids.insert(m["id"].get<std::string>());
        // Messages may arrive in another order than the tasks were started. Echoing each message's
        // own `n` lets the last loop check that task 3, for example, gets "3".
        EXPECT_TRUE(f.page->reply(m["id"], json{{"ok", true}, {"data", m["input"]["n"]}}));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(rt::block_on(tasks[i].join()).get()["content"][0]["text"], std::to_string(i));
    }
}

}  // namespace
