/*
 * Follows a command request from its Init through argument reading to its answer, which leaves
 * through a callback. The central rule is one answer per request, whether it is resolved, dropped,
 * moved or raced by threads, so the tests count the recorded answers as well as comparing their
 * values. The remaining tests read typed, channel and state arguments from a request and pin the
 * error texts, which name both the argument and the command.
 */
#include "desktop/command_request.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop/context.hpp"
#include "desktop/plugin.hpp"

namespace desktop {
namespace {

struct Answers {
    std::vector<std::pair<bool, nlohmann::json>> seen;
    // The callback keeps a pointer to this object, so an Answers must outlive the requests built
    // on it and must stay at its address. The tests declare it before the request for that reason:
    // a request destroyed unanswered still writes here.
    CommandRequest::Answer sink() {
        return [this](bool ok, nlohmann::json v) { seen.emplace_back(ok, std::move(v)); };
    }
};

CommandRequest make(Answers& answers, nlohmann::json args = nlohmann::json::object(), std::string name = "cmd") {
    CommandRequest::Init init;
    init.command = std::move(name);
    init.window_label = "main";
    init.local = true;
    init.args = std::move(args);
    init.answer = answers.sink();
    return CommandRequest(std::move(init));
}

TEST(CommandRequest, AnswersExactlyOnce) {
    Answers answers;
    {
        // The inner scope destroys the request before the count is read, so a second answer sent
        // by the destructor would show up as well.
        auto request = make(answers);
        EXPECT_TRUE(request.resolve(1));
        EXPECT_FALSE(request.reject("late"));
        EXPECT_FALSE(request.resolve(2));
    }
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0], std::make_pair(true, nlohmann::json(1)));
}

TEST(CommandRequest, UnansweredRequestRejectsWhenDropped) {
    Answers answers;
    { auto request = make(answers, {}, "mcp_status"); }
    // The answer came from the destructor as the scope closed. It is a rejection whose value is a
    // plain string holding the command name.
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_FALSE(answers.seen[0].first);
    EXPECT_EQ(answers.seen[0].second, "The command mcp_status ended without an answer.");
}

TEST(CommandRequest, MovedRequestAnswersOnceFromItsNewOwner) {
    Answers answers;
    auto request = make(answers);
    CommandRequest moved = std::move(request);
    EXPECT_TRUE(request.answered());  // the husk has nothing to answer
    // Must return false without reaching the sink, so the single entry counted below can come only
    // from the new owner.
    EXPECT_FALSE(request.resolve(0));
    moved.reject("no");
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0], std::make_pair(false, nlohmann::json("no")));
}

TEST(CommandRequest, ConcurrentAnswersYieldOne) {
    Answers answers;
    std::mutex mutex;
    CommandRequest::Init init;
    init.command = "cmd";
    init.answer = [&](bool ok, nlohmann::json v) {
        // Guards the vector, so that two answers would be counted as two and not corrupt it while
        // being stored.
        std::lock_guard lock(mutex);
        answers.seen.emplace_back(ok, std::move(v));
    };
    CommandRequest request(std::move(init));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { request.resolve(i); });
    // With every thread joined, the size can be read without the mutex.
    for (auto& t : threads) t.join();
    EXPECT_EQ(answers.seen.size(), 1u);
}

TEST(CommandRequest, ArgumentExtractionNamesKeyAndCommand) {
    Answers answers;
    // The value of enabled is text on purpose: the key is present, and the bool read below has to
    // fail on its type.
    auto request = make(answers, {{"connectionId", "abc"}, {"enabled", "yes"}}, "set_mcp_enabled");
    auto id = request.arg<std::string>("connectionId");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "abc");

    auto missing = request.arg<std::string>("url");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "invalid args `url` for command `set_mcp_enabled`: command set_mcp_enabled missing required key url");

    auto wrong = request.arg<bool>("enabled");
    EXPECT_FALSE(wrong);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is pinned just as far as the word "boolean".
    EXPECT_EQ(wrong.error().text.rfind("invalid args `enabled` for command `set_mcp_enabled`: ", 0), 0u)
        << wrong.error().text;
    EXPECT_NE(wrong.error().text.find("boolean"), std::string::npos) << wrong.error().text;
}

class FakeChannel : public Channel {
public:
    explicit FakeChannel(std::uint64_t id) : id_(id) {}
    std::optional<std::string> send(std::string) override { return std::nullopt; }
    std::uint64_t id() const override { return id_; }

private:
    std::uint64_t id_;
};

TEST(CommandRequest, ChannelArgumentComesFromThePage) {
    Answers answers;
    CommandRequest::Init init;
    init.command = "register_editor";
    init.args = {{"channel", "__kt_channel__:5"}, {"bad", "__kt_channel__:x"}, {"gone", "__kt_channel__:6"}};
    init.answer = answers.sink();
    // Knows id 5 alone. The value ending in 6 therefore has a valid form and still yields no
    // channel, while the one ending in x is refused for its form. The two failures carry different
    // texts.
    init.make_channel = [](std::uint64_t id) -> ChannelPtr {
        return id == 5 ? std::make_shared<FakeChannel>(id) : nullptr;
    };
    CommandRequest request(std::move(init));
    auto channel = request.channel_arg("channel");
    ASSERT_TRUE(channel);
    EXPECT_EQ((*channel)->id(), 5u);
    EXPECT_EQ(request.channel_arg("bad").error().text,
              "invalid args `bad` for command `register_editor`: expected a channel created by the page");
    EXPECT_EQ(request.channel_arg("gone").error().text,
              "invalid args `gone` for command `register_editor`: the page's channel is not available");
    EXPECT_FALSE(request.channel_arg("absent"));
}

struct Counter {
    int value = 0;
};

TEST(CommandRequest, StateArgumentNeedsManagedState) {
    Answers answers;
    auto app = AppHandle::detached(Context{});
    CommandRequest::Init init;
    init.command = "mcp_status";
    init.app = app;
    init.answer = answers.sink();
    CommandRequest request(std::move(init));
    auto missing = request.state_arg<Counter>("state");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.error().text,
              "state not managed for field `state` on command `mcp_status`. You must call `.manage()` before using "
              "this command");
    // Managed after the request was built and through another copy of the handle. The same request
    // finds it afterwards, so the lookup happens when state_arg is called and the copies share
    // their state.
    ASSERT_TRUE(app.manage(std::make_shared<Counter>(Counter{3})));
    auto found = request.state_arg<Counter>("state");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->value, 3);
}

}  // namespace
}  // namespace desktop
