/*
 * Tests the application core without opening a window: the builder's plugin and state rules, the
 * handle's lookups and events, and the queue that carries work to the main loop. Detached handles
 * stand in for a running application. Events and queued work run only when the GLib main context
 * turns, so tests queue something, call drain_main_context and then look at what was recorded.
 * Checks made before the drain show what must not have happened yet.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "app_core.hpp"
#include "desktop/app_builder.hpp"

namespace desktop {
namespace {

// The tag tells apart plugins that share a name and shows that a lookup returned the registered
// object.
class NamedPlugin : public Plugin {
public:
    NamedPlugin(std::string name, int tag) : name_(std::move(name)), tag_(tag) {}
    std::string name() const override { return name_; }
    int tag() const { return tag_; }

private:
    std::string name_;
    int tag_;
};

TEST(AppBuilder, KeepsRegistrationOrderAndReplacesSameName) {
    struct Case {
        std::vector<std::pair<std::string, int>> registered;
        std::vector<std::string> expected;
    };
    // In the second row the first "a" is removed, leaving "b", and the new "a" goes to the end. A
    // replaced plugin does not keep its old place.
    const std::vector<Case> cases = {
        {{{"single-instance", 1}, {"deep-link", 2}, {"updater", 3}, {"process", 4}},
         {"single-instance", "deep-link", "updater", "process"}},
        // Re-registering removes the earlier one and appends the new one.
        {{{"a", 1}, {"b", 2}, {"a", 3}}, {"b", "a"}},
        {{{"a", 1}, {"a", 2}, {"a", 3}}, {"a"}},
    };
    for (const auto& c : cases) {
        AppBuilder builder;
        for (const auto& [name, tag] : c.registered) builder.plugin(std::make_unique<NamedPlugin>(name, tag));
        EXPECT_EQ(builder.plugin_names(), c.expected);
    }
}

// Empty on purpose: state is stored by type, so two distinct types are all the tests need.
struct StateA {};
struct StateB {};

TEST(AppBuilder, SecondStateOfATypeIsAStartUpFault) {
    AppBuilder builder;
    builder.manage(std::make_shared<StateA>()).manage(std::make_shared<StateB>());
    EXPECT_FALSE(builder.fault());
    builder.manage(std::make_shared<StateA>());
    ASSERT_TRUE(builder.fault());
    EXPECT_NE(builder.fault()->find("already managed"), std::string::npos);
    // The build refuses before touching the display.
    auto built = std::move(builder).build(Context{});
    EXPECT_FALSE(built.app);
    EXPECT_EQ(built.error, *builder.fault());
}

// Turns the default context without blocking until a pass dispatches nothing. Work that is queued
// by a callback during the drain therefore runs too.
void drain_main_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(AppHandle, StateIsKeptPerTypeAndFirstValueWins) {
    auto app = AppHandle::detached(Context{});
    auto first = std::make_shared<StateA>();
    EXPECT_TRUE(app.manage(first));
    // The second value of a type is refused with false, and the lookup below still returns the
    // first pointer. Unlike in the builder, this is no fault.
    EXPECT_FALSE(app.manage(std::make_shared<StateA>()));
    EXPECT_EQ(app.state<StateA>(), first);
    EXPECT_EQ(app.state<StateB>(), nullptr);
}

TEST(AppHandle, PluginLookupByTypeAndName) {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<NamedPlugin>("deep-link", 7));
    auto app = AppHandle::detached(Context{}, std::move(plugins));
    ASSERT_NE(app.plugin<NamedPlugin>(), nullptr);
    EXPECT_EQ(app.plugin<NamedPlugin>()->tag(), 7);
    EXPECT_EQ(app.plugin_named("deep-link"), app.plugin<NamedPlugin>());
    EXPECT_EQ(app.plugin_named("updater"), nullptr);
}

TEST(AppHandle, EventsReachListenersOnTheLoopAndUnlistenDuringDeliveryHolds) {
    auto app = AppHandle::detached(Context{});
    std::vector<std::string> calls;
    // Declared before the first listener because that lambda captures it by reference. Its real id
    // is filled in below, before any delivery reads it.
    ListenerId second = 0;
    ListenerId first = app.listen("deep-link://new-url", [&](const Event& e) {
        calls.push_back("first " + e.payload.dump());
        app.unlisten(e.id);
        app.unlisten(second);  // not called in this delivery either
    });
    second = app.listen("deep-link://new-url", [&](const Event&) { calls.push_back("second"); });
    app.listen("other", [&](const Event&) { calls.push_back("other"); });
    EXPECT_NE(first, second);

    app.emit("deep-link://new-url", nlohmann::json::array({"com.kinetrope.desktop:/auth/callback"}));
    EXPECT_TRUE(calls.empty());  // delivery happens on the loop
    drain_main_context();
    // Both listeners are gone by now, so this second event must add nothing to the single recorded
    // call.
    app.emit("deep-link://new-url", nullptr);
    drain_main_context();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], R"(first ["com.kinetrope.desktop:/auth/callback"])");
}

TEST(AppHandle, RunOnMainKeepsOrderAcrossThreads) {
    auto app = AppHandle::detached(Context{});
    std::vector<int> order;
    app.run_on_main([&] { order.push_back(0); });
    std::thread worker([&] {
        // i is captured by value because the loop has moved on by the time the callback runs.
        for (int i = 1; i <= 100; ++i) app.run_on_main([&order, i] { order.push_back(i); });
    });
    // Joining first puts 101 behind everything the worker queued, which leaves one correct order.
    // The vector needs no lock, as the queued callbacks run on this thread.
    worker.join();
    app.run_on_main([&] { order.push_back(101); });
    drain_main_context();
    ASSERT_EQ(order.size(), 102u);
    for (int i = 0; i < 102; ++i) EXPECT_EQ(order[i], i);
}

// Work run in order may skip the loop only when nothing queued is ahead of it.
TEST(MainQueue, RunInOrderRunsAtOnceOnlyWithNothingAhead) {
    auto queue = std::make_shared<detail::MainQueue>();
    std::vector<std::string> order;
    auto note = [&order](std::string what) { return [&order, what] { order.push_back(what); }; };

    queue->run_in_order(note("alone"));
    EXPECT_EQ(order, std::vector<std::string>{"alone"});  // before any turn of the loop

    order.clear();
    queue->push(note("queued"));
    // Even on the loop's own thread this must wait, or it would overtake the item queued just
    // before it.
    queue->run_in_order(note("behind queued"));
    EXPECT_TRUE(order.empty());
    drain_main_context();
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "behind queued"}));

    // From queued work while later work of the same turn is still to run.
    order.clear();
    // While this item runs, "second" is still pending, so the nested call has to queue behind it
    // instead of running inside "first".
    queue->push([&] {
        order.push_back("first");
        queue->run_in_order(note("from first"));
    });
    queue->push(note("second"));
    drain_main_context();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "from first"}));

    // From another thread: always through the loop.
    order.clear();
    // The join comes before the check, so an empty list proves that the worker did not run the
    // item itself.
    std::thread([&] { queue->run_in_order(note("worker")); }).join();
    EXPECT_TRUE(order.empty());
    drain_main_context();
    EXPECT_EQ(order, std::vector<std::string>{"worker"});

    // Once the queue has run dry, at once again.
    order.clear();
    queue->run_in_order(note("after"));
    EXPECT_EQ(order, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace desktop
