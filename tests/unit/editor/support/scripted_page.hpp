#pragma once
// A stand-in for the editor page's side of the bridge: it registers with a
// connection id, tools and itself as the channel, records every message the
// native side sends it, and answers calls as its script says (at once, later
// by hand, or never), the way the page answers through finish_editor_call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/channel.hpp"
#include "editor/bridge.hpp"
#include "editor/messages.hpp"

namespace editor_test {

class ScriptedPage : public desktop::Channel, public std::enable_shared_from_this<ScriptedPage> {
public:
    // Given a call's tool name and input, the `result` value the page answers
    // with, or nothing to leave the call unanswered.
    using Script = std::function<std::optional<nlohmann::json>(const std::string& name, const nlohmann::json& input)>;

    static std::shared_ptr<ScriptedPage> make(editor::EditorBridgePtr bridge, std::string connection_id) {
        return std::shared_ptr<ScriptedPage>(new ScriptedPage(std::move(bridge), std::move(connection_id)));
    }

    const std::string& connection_id() const { return connection_id_; }

    // register_editor with the page's tool list as JSON; false when the list is refused.
    bool register_tools(const nlohmann::json& tools) {
        auto read = editor::read_tool_descriptors(tools);
        if (!read) return false;
        auto bridge = bridge_.lock();
        if (!bridge) return false;
        editor::register_editor_connection(bridge, connection_id_, *std::move(read), shared_from_this());
        return true;
    }

    void unregister() {
        if (auto bridge = bridge_.lock()) editor::unregister_editor_connection(bridge, connection_id_);
    }

    void set_script(Script script) {
        std::lock_guard hold(mutex_);
        script_ = std::move(script);
    }

    // Every later send fails, as when the web view went away.
    void set_gone(bool gone) { gone_ = gone; }

    // finish_editor_call for a call id, with `result` read as the command reads it.
    bool reply(const std::string& call_id, const nlohmann::json& result) {
        auto reply = editor::parse_editor_reply_arg(nlohmann::json{{"result", result}});
        auto bridge = bridge_.lock();
        if (!reply || !bridge) return false;
        editor::finish_pending_call(bridge, connection_id_, call_id, *std::move(reply));
        return true;
    }

    std::optional<std::string> send(std::string json_text) override {
        nlohmann::json message = nlohmann::json::parse(json_text);
        Script script;
        {
            std::lock_guard hold(mutex_);
            texts_.push_back(json_text);
            attempts_.push_back(message);
            if (gone_) {
                changed_.notify_all();
                return std::string("the page is gone");
            }
            delivered_.push_back(message);
            script = script_;
            changed_.notify_all();
        }
        if (message.value("type", "") == "call" && script) {
            if (auto result = script(message["name"].get<std::string>(), message["input"])) {
                reply(message["id"].get<std::string>(), *result);
            }
        }
        return std::nullopt;
    }

    std::uint64_t id() const override { return id_; }

    // Messages that reached the page / every send attempt, in order.
    std::vector<nlohmann::json> delivered() const {
        std::lock_guard hold(mutex_);
        return delivered_;
    }
    std::vector<nlohmann::json> attempts() const {
        std::lock_guard hold(mutex_);
        return attempts_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard hold(mutex_);
        return texts_;
    }

    // Waits until `count` send attempts were made; false after `limit`.
    bool wait_for_attempts(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return attempts_.size() >= count; });
    }

    // The id of the n-th call message received (0-based), waiting for it.
    std::optional<std::string> call_id(std::size_t n,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock hold(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(hold, limit, [&] {
            std::size_t seen = 0;
            for (const auto& m : attempts_) {
                if (m.value("type", "") == "call" && seen++ == n) {
                    found = m["id"].get<std::string>();
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    ScriptedPage(editor::EditorBridgePtr bridge, std::string connection_id)
        : bridge_(std::move(bridge)), connection_id_(std::move(connection_id)), id_(next_id()) {}

    static std::uint64_t next_id() {
        static std::atomic<std::uint64_t> counter{1};
        return counter++;
    }

    // Weak: the bridge's registration holds this page, as it holds a real one.
    std::weak_ptr<editor::EditorBridgeState> bridge_;
    std::string connection_id_;
    std::uint64_t id_;
    std::atomic<bool> gone_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<std::string> texts_;
    std::vector<nlohmann::json> attempts_;
    std::vector<nlohmann::json> delivered_;
};

}  // namespace editor_test
