#pragma once
// The editor page as the benchmark servers stand it in: it registers 76
// tools and answers every call message at once through finish_pending_call,
// reading the reply as finish_editor_call does, and keeps nothing.
//   get_editor_state  a small fixed state
//   large_result      a string of input.bytes characters
//   any other tool    its input as data
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/channel.hpp"
#include "editor/bridge.hpp"
#include "editor/messages.hpp"

namespace bench {

class InstantPage final : public desktop::Channel {
public:
    static constexpr const char* kConnection = "bench-page";

    // Registers a new page with the bridge.
    static void register_with(const editor::EditorBridgePtr& bridge) {
        nlohmann::json tools = nlohmann::json::array();
        tools.push_back({{"name", "get_editor_state"},
                         {"description", "Reads the open canvas."},
                         {"inputSchema", {{"type", "object"}}},
                         {"annotations", {{"readOnlyHint", true}}}});
        tools.push_back({{"name", "large_result"},
                         {"description", "Answers input.bytes characters."},
                         {"inputSchema", {{"type", "object"}, {"properties", {{"bytes", {{"type", "number"}}}}}}}});
        for (int i = 2; i < 76; ++i) {
            tools.push_back({{"name", "tool_" + std::to_string(i)},
                             {"description", "Benchmark tool number " + std::to_string(i) + "."},
                             {"inputSchema", {{"type", "object"}, {"properties", {{"value", {{"type", "number"}}}}}}},
                             {"annotations", {{"readOnlyHint", i % 2 == 0}}}});
        }
        auto read = editor::read_tool_descriptors(tools);
        editor::register_editor_connection(bridge, kConnection, *std::move(read),
                                           std::make_shared<InstantPage>(bridge));
    }

    explicit InstantPage(std::weak_ptr<editor::EditorBridgeState> bridge) : bridge_(std::move(bridge)) {}

    std::optional<std::string> send(std::string text) override {
        nlohmann::json message = nlohmann::json::parse(text);
        if (message["type"] != "call") return std::nullopt;
        const std::string name = message["name"].get<std::string>();
        // Built in place and read as finish_editor_call reads its arguments.
        nlohmann::json args = nlohmann::json::object();
        nlohmann::json& result = args["result"];
        if (name == "get_editor_state") {
            result = state_;
        } else if (name == "large_result") {
            result["ok"] = true;
            result["data"] = std::string(message["input"].value("bytes", 0), 'x');
        } else {
            result["ok"] = true;
            result["data"] = std::move(message["input"]);
        }
        auto reply = editor::parse_editor_reply_arg(std::move(args));
        if (auto bridge = bridge_.lock(); bridge && reply) {
            editor::finish_pending_call(bridge, kConnection, message["id"].get<std::string>(), *std::move(reply));
        }
        return std::nullopt;
    }
    std::uint64_t id() const override { return 1; }

private:
    std::weak_ptr<editor::EditorBridgeState> bridge_;
    nlohmann::json state_ = nlohmann::json::parse(
        R"({"ok":true,"data":{"frame":0,"layers":[{"id":"L1","name":"Shape","type":"shape"},{"id":"L2","name":"Title","type":"text"}],"selection":["L1"]}})");
};

}  // namespace bench
