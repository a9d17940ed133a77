// McpHandler over standard input and output with an instant page: every call
// message is answered at once through finish_pending_call, the way the page's
// command would, so a round trip measures the handler, the bridge and the
// line transport.

#include <memory>


#include "editor/bridge.hpp"
#include "mcp/handler.hpp"
#include "mcp_protocol/line_transport.hpp"
#include "runtime/runtime.hpp"

namespace {

using nlohmann::json;

constexpr const char* kConnection = "bench-page";

class InstantPage final : public desktop::Channel {
 public:
  explicit InstantPage(std::weak_ptr<editor::EditorBridgeState> bridge) : bridge_(std::move(bridge)) {}

  std::optional<std::string> send(std::string text) override {
    json message = json::parse(text);
    if (message["type"] != "call") return std::nullopt;
    auto reply = editor::parse_editor_reply_arg(json{{"result", reply_}});
    if (auto bridge = bridge_.lock(); bridge && reply) {
      editor::finish_pending_call(bridge, kConnection, message["id"].get<std::string>(), reply.take());
    }
    return std::nullopt;
  }
  std::uint64_t id() const override { return 1; }

 private:
  std::weak_ptr<editor::EditorBridgeState> bridge_;
  json reply_ = json::parse(
      R"({"ok":true,"data":{"frame":0,"layers":[{"id":"L1","name":"Shape","type":"shape"},{"id":"L2","name":"Title","type":"text"}],"selection":["L1"]}})");
};

}  // namespace

int main() {
  auto bridge = editor::new_editor_bridge_state();
  auto tools = editor::read_tool_descriptors(json::parse(
      R"([{"name":"get_editor_state","description":"Reads the open canvas.","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}}])"));
  editor::register_editor_connection(bridge, kConnection, tools.take(), std::make_shared<InstantPage>(bridge));
  auto handler = std::make_shared<mcp::McpHandler>(bridge);
  auto end = rt::block_on(mcp_protocol::run_line_session(
      mcp_protocol::make_stdio_byte_stream(rt::shared_runtime().executor()), handler, rt::CancellationToken()));
  return end == mcp_protocol::LineSessionEnd::io_error ? 1 : 0;
}
