// The updater plug-in's page commands, driven with requests made in the test:
// progress reaches the page's channel in the documented shape.
#include "updater_https_fixture.hpp"

#include <condition_variable>
#include <mutex>

#include "desktop/command_request.hpp"
#include "desktop/plugins/updater.hpp"

namespace {

// The mutex lets send() run on another thread than the test that reads the messages. messages()
// returns a copy, so the test can inspect it without holding the lock.
class RecordingChannel : public desktop::Channel {
public:
    std::optional<std::string> send(std::string json_text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(nlohmann::json::parse(json_text));
        return std::nullopt;
    }
    // Matches the 7 in the "__kt_channel__:7" argument that the test passes.
    std::uint64_t id() const override { return 7; }
    std::vector<nlohmann::json> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<nlohmann::json> messages_;
};

// Carries one answer from the request's callback to the waiting test, whichever threads they run
// on.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::pair<bool, nlohmann::json>> value;

    std::pair<bool, nlohmann::json> wait() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer that arrives before the wait begins. After 60 seconds
        // without one, the result is {false, "no answer"}, so the test fails with a readable text
        // instead of hanging.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return value.has_value(); });
        return value.value_or(std::pair{false, nlohmann::json("no answer")});
    }
};

// Turns the asynchronous command into a blocking call that returns the ok flag and the value. The
// callback shares ownership of the `Answer`, so an answer that comes after the wait gave up still
// has a valid place to go.
std::pair<bool, nlohmann::json> call(desktop::plugins::UpdaterPlugin& plugin, const std::string& command,
                                     nlohmann::json args, std::shared_ptr<RecordingChannel> channel) {
    auto answer = std::make_shared<Answer>();
    desktop::CommandRequest::Init init;
    init.command = "plugin:updater|" + command;
    init.window_label = "main";
    init.local = true;
    init.args = std::move(args);
    init.answer = [answer](bool ok, nlohmann::json value) {
        std::lock_guard lock(answer->mutex);
        answer->value = std::pair{ok, std::move(value)};
        answer->cv.notify_all();
    };
    // Whatever id the arguments name, the plug-in gets the test's recording channel.
    init.make_channel = [channel](std::uint64_t) -> desktop::ChannelPtr { return channel; };
    desktop::CommandRequest request(std::move(init));
    EXPECT_TRUE(plugin.handle_command(command, request));
    return answer->wait();
}

}  // namespace

TEST_F(UpdaterHttps, PageCommandsReportProgressOnTheChannel) {
    const std::string artifact(70000, 'z');
    write_file(server->www / "app-page.bin", artifact);
    const auto feed = publish("feed-page.json", "0.2.0", "app-page.bin", test_minisign::sign(key_, artifact));
    desktop::plugins::UpdaterPlugin plugin({target_, work_ / "downloads"});
    // The version passed here is the current one, so the feed's 0.2.0 counts as newer.
    plugin.configure({{"endpoints", {feed}}, {"pubkey", key_.pubkey_setting}}, "0.1.5");
    auto channel = std::make_shared<RecordingChannel>();

    const auto checked = call(plugin, "check", nlohmann::json::object(), channel);
    ASSERT_TRUE(checked.first) << checked.second;
    EXPECT_EQ(checked.second["version"], "0.2.0");
    EXPECT_EQ(checked.second["currentVersion"], "0.1.5");

    const auto downloaded = call(plugin, "download", {{"onEvent", "__kt_channel__:7"}}, channel);
    ASSERT_TRUE(downloaded.first) << downloaded.second;
    EXPECT_EQ(downloaded.second, nullptr);
    const auto messages = channel->messages();
    // The smallest complete sequence is one Started, one Progress and one Finished.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front()["event"], "Started");
    EXPECT_TRUE(messages.front()["data"].contains("contentLength"));
    std::uint64_t total = 0;
    // Starts at 1 and stops before the last message, leaving out Started and Finished. Everything
    // between must be Progress, and the chunk lengths must add up to the 70000 bytes of the
    // artifact.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["event"], "Progress");
        total += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, artifact.size());
    // Compares the whole object, so a Finished message carrying a `data` key would fail.
    EXPECT_EQ(messages.back(), nlohmann::json({{"event", "Finished"}}));

    const auto installed = call(plugin, "install", nlohmann::json::object(), channel);
    ASSERT_TRUE(installed.first) << installed.second;
    EXPECT_EQ(read_file(target_), artifact);

    // Without a channel the download is refused with the framework's text.
    const auto no_channel = call(plugin, "download", nlohmann::json::object(), channel);
    // The recording channel is still available through `make_channel`, but the arguments have no
    // `onEvent` naming it, and that alone makes the command fail.
    EXPECT_FALSE(no_channel.first);
}
