// The bridge's registration and reply delivery, with a scripted page and
// pending entries recorded the way the tools/call flow records them.
#include "editor/bridge.hpp"

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support/scripted_page.hpp"

namespace {

using editor_test::ScriptedPage;
using nlohmann::json;

const json kTools = json::parse(R"([{"name":"a","inputSchema":{}},{"name":"b","inputSchema":{}}])");

std::vector<std::string> names(const std::vector<editor::ToolDescriptor>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.name);
    return out;
}

// Records a pending call as the tools/call flow does, returning its receiver.
rt::oneshot::Receiver<editor::EditorReply> record_call(const editor::EditorBridgePtr& state, const std::string& id) {
    // The sender goes into the bridge and the receiver to the test. From then on the bridge
    // decides the outcome: it either sends a reply or destroys the sender, which the receiver sees
    // as an empty result.
    auto [sender, receiver] = rt::oneshot::channel<editor::EditorReply>();
    // The lock covers the registration and the pending calls together, so the check and the
    // insertion see one state.
    std::lock_guard hold(state->lock);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and compiles only
    // in functions returning void.
    EXPECT_TRUE(state->registration.has_value());
    state->pending.insert_or_assign(id, std::move(sender));
    // The explicit move is required: a name from a structured binding is not moved implicitly on
    // return.
    return std::move(receiver);
}

std::optional<editor::EditorReply> receive(rt::oneshot::Receiver<editor::EditorReply>& receiver) {
    // Blocks until a reply arrives or the sender is gone. The tests call it after the step that
    // should settle the call, since one still pending would leave them waiting.
    return rt::block_on(receiver.recv());
}

bool is_pending(const editor::EditorBridgePtr& state, const std::string& id) {
    // Takes the bridge's lock itself, so the tests call it outside their own locked blocks.
    std::lock_guard hold(state->lock);
    return state->pending.count(id) == 1;
}

editor::EditorReply reply_with(json data) {
    editor::EditorReply reply;
    reply.ok = true;
    reply.data = std::move(data);
    return reply;
}

TEST(EditorBridge, FinishDeliversOnlyForTheRegisteredConnectionAndOnlyOnce) {
    auto state = editor::new_editor_bridge_state();
    auto page = ScriptedPage::make(state, "conn-1");
    ASSERT_TRUE(page->register_tools(kTools));
    auto receiver = record_call(state, "call-1");

    // Connection ids are compared with case, so CONN-1 is a stranger. Neither this attempt nor the
    // one with an unknown call id may remove the entry, or the genuine reply below would find
    // nothing to answer.
    editor::finish_pending_call(state, "CONN-1", "call-1", reply_with(json("wrong connection")));
    editor::finish_pending_call(state, "conn-1", "call-2", reply_with(json("unknown call")));
    EXPECT_TRUE(is_pending(state, "call-1"));

    editor::finish_pending_call(state, "conn-1", "call-1", reply_with(json("first")));
    // The first reply took the entry out, so this one has no receiver left and is ignored. The
    // receiver must still hold "first".
    editor::finish_pending_call(state, "conn-1", "call-1", reply_with(json("second")));
    EXPECT_FALSE(is_pending(state, "call-1"));
    auto got = receive(receiver);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->data, json("first"));
    // Handing over a reply is internal to the bridge: the page is sent nothing.
    EXPECT_TRUE(page->delivered().empty());
}

TEST(EditorBridge, RegisterReplacesAndClosesPendingCallsWithoutCancelMessages) {
    // Whatever the new connection id, including the same one.
    for (const char* next_id : {"conn-1", "conn-2"}) {
        // A fresh bridge for each pass keeps the first replacement from influencing the second.
        auto state = editor::new_editor_bridge_state();
        auto first = ScriptedPage::make(state, "conn-1");
        ASSERT_TRUE(first->register_tools(kTools));
        auto receiver = record_call(state, "call-1");

        auto second = ScriptedPage::make(state, next_id);
        ASSERT_TRUE(second->register_tools(json::parse(R"([{"name":"c","inputSchema":{}}])")));
        // An empty result, not an error reply: the registration dropped the sender, and that is
        // all the waiting side learns.
        EXPECT_FALSE(receive(receiver).has_value()) << next_id;
        EXPECT_FALSE(is_pending(state, "call-1"));
        {
            std::lock_guard hold(state->lock);
            EXPECT_EQ(state->registration->connection_id, next_id);
            EXPECT_EQ(names(state->registration->tools), std::vector<std::string>{"c"});
            // Compares the channel's identity. In the pass where both pages use conn-1 the
            // connection id cannot tell them apart, so this line shows that the newer page has
            // taken over.
            EXPECT_EQ(state->registration->channel.get(), second.get());
        }
        EXPECT_TRUE(first->attempts().empty());
        EXPECT_TRUE(second->attempts().empty());
    }
}

TEST(EditorBridge, UnregisterActsOnlyOnTheMatchingConnection) {
    auto state = editor::new_editor_bridge_state();
    editor::unregister_editor_connection(state, "nobody");  // nothing registered: nothing happens
    {
        std::lock_guard hold(state->lock);
        EXPECT_FALSE(state->registration.has_value());
    }

    auto old_page = ScriptedPage::make(state, "old");
    ASSERT_TRUE(old_page->register_tools(kTools));
    auto new_page = ScriptedPage::make(state, "new");
    ASSERT_TRUE(new_page->register_tools(kTools));
    // Recorded after the second registration, so the call belongs to the connection "new" and must
    // survive an unregister from "old".
    auto receiver = record_call(state, "call-1");

    old_page->unregister();  // stale id: the newer registration and its call stay
    EXPECT_TRUE(is_pending(state, "call-1"));
    {
        std::lock_guard hold(state->lock);
        ASSERT_TRUE(state->registration.has_value());
        EXPECT_EQ(state->registration->connection_id, "new");
    }

    new_page->unregister();
    // The matching id removes the registration and its pending calls together, so the receiver
    // ends empty as it does after a replacement.
    EXPECT_FALSE(receive(receiver).has_value());
    // Held to the end of the test. Being declared last, it is released before the pages and the
    // bridge are destroyed.
    std::lock_guard hold(state->lock);
    EXPECT_FALSE(state->registration.has_value());
    EXPECT_TRUE(state->pending.empty());
    EXPECT_TRUE(new_page->attempts().empty());
}

TEST(EditorBridge, WaitForEditorReturnsAtOnceWhenRegistered) {
    auto state = editor::new_editor_bridge_state();
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(json::array()));  // an empty list counts as registered
    // What ends the wait is the presence of a registration, not of tools: an empty list is
    // returned at once.
    EXPECT_TRUE(rt::block_on(editor::wait_for_editor(state)).empty());
    ASSERT_TRUE(page->register_tools(kTools));
    EXPECT_EQ(names(rt::block_on(editor::wait_for_editor(state))), (std::vector<std::string>{"a", "b"}));
}

TEST(EditorBridge, WaitForEditorIsWokenByARegistrationAndNotByAnUnregistration) {
    auto state = editor::new_editor_bridge_state();
    // The task may start at any point during the steps below, so the test has to accept each order
    // the scheduler can produce.
    auto waiter = rt::spawn(editor::wait_for_editor(state));

    // A registration that is gone again when the waiter looks: it waits on.
    auto brief = ScriptedPage::make(state, "brief");
    ASSERT_TRUE(brief->register_tools(json::parse(R"([{"name":"gone","inputSchema":{}}])")));
    brief->unregister();

    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kTools));
    // The lasting registration guarantees that this join ends, even if the waiter slept through
    // the brief one.
    auto tools = rt::block_on(waiter.join()).get();
    // Either the brief registration was seen before it went, or the lasting one.
    auto got = names(tools);
    EXPECT_TRUE(got == (std::vector<std::string>{"a", "b"}) || got == std::vector<std::string>{"gone"});

    // Many waiters, each armed before its check: none misses the registration.
    auto fresh = editor::new_editor_bridge_state();
    std::vector<rt::TaskHandle<std::vector<editor::ToolDescriptor>>> waiters;
    // Some of these tasks may already be waiting when the page registers, and others may look only
    // afterwards. Both kinds must return the same list; a missed wake-up would show as a join that
    // does not end.
    for (int i = 0; i < 32; ++i) waiters.push_back(rt::spawn(editor::wait_for_editor(fresh)));
    auto late = ScriptedPage::make(fresh, "late");
    ASSERT_TRUE(late->register_tools(kTools));
    for (auto& w : waiters) {
        EXPECT_EQ(names(rt::block_on(w.join()).get()), (std::vector<std::string>{"a", "b"}));
    }
}

TEST(EditorBridge, GuardEndCancelsOnlyWhileTheEntryIsPending) {
    auto state = editor::new_editor_bridge_state();
    auto page = ScriptedPage::make(state, "conn");
    ASSERT_TRUE(page->register_tools(kTools));

    // Ended without an answer: the page is told to cancel that id.
    {
        auto receiver = record_call(state, "unanswered");
        // Declared after the receiver, so it is destroyed first, while the receiver still exists.
        // Its destructor finds the entry pending, removes it and sends the cancel message.
        editor::PendingEditorCall guard("unanswered", state, page);
    }
    EXPECT_FALSE(is_pending(state, "unanswered"));
    // Answered first: nothing more is sent.
    {
        auto receiver = record_call(state, "answered");
        editor::PendingEditorCall guard("answered", state, page);
        // Takes the entry out before the guard ends, and the missing entry is how the guard knows
        // that there is nothing left to cancel.
        editor::finish_pending_call(state, "conn", "answered", reply_with(json()));
    }
    // Emptied by a registration: nothing is sent either.
    {
        auto receiver = record_call(state, "dropped");
        editor::PendingEditorCall guard("dropped", state, page);
        // The same page registers again, which empties the pending calls. A cancel sent now would
        // go to a registration that did not make the call.
        ASSERT_TRUE(page->register_tools(kTools));
    }
    // One comparison covers the three scopes: a cancel for "answered" or "dropped" would appear as
    // an extra element.
    EXPECT_EQ(page->texts(), std::vector<std::string>{R"({"type":"cancel","id":"unanswered"})"});
}

}  // namespace
