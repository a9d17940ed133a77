// Serves McpHandler over standard input and output, with a scripted page
// registered on the bridge, for the SDK clients of the integration test.
// Tools: get_editor_state and fail answer at once, preview answers with an
// image, slow never answers, and page_log answers with every message the
// page has received so far, as text (so a client can see a cancel reach the page).

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mcp/handler.hpp"
#include "mcp_protocol/line_transport.hpp"
#include "runtime/runtime.hpp"
#include "support/scripted_page.hpp"

namespace {

using nlohmann::json;

// Standard input and output as one full-duplex stream.
const char* const kTools = R"([
  {"name":"get_editor_state","description":"Reads the open canvas.","inputSchema":{"type":"object"},
   "annotations":{"readOnlyHint":true,"untrustedContentHint":true}},
  {"name":"preview","description":"Plays or captures the canvas.","inputSchema":{"type":"object"},
   "annotations":{"readOnlyHint":false,"untrustedContentHint":true}},
  {"name":"slow","description":"Never finishes.","inputSchema":{"type":"object"}},
  {"name":"fail","description":"Always fails.","inputSchema":{"type":"object"}},
  {"name":"page_log","description":"What the page has received.","inputSchema":{"type":"object"}}
])";

std::chrono::milliseconds setting(const char* name, std::chrono::milliseconds fallback) {
    const char* text = std::getenv(name);
    return text ? std::chrono::milliseconds(std::atol(text)) : fallback;
}

}  // namespace

int main() {
    auto bridge = editor::new_editor_bridge_state();
    auto page = editor_test::ScriptedPage::make(bridge, "scripted-page");
    std::weak_ptr<editor_test::ScriptedPage> weak_page = page;
    page->set_script([weak_page](const std::string& name, const json& input) -> std::optional<json> {
        if (name == "get_editor_state") return json::parse(R"({"ok":true,"data":{"b":1,"a":{"z":true}}})");
        if (name == "fail") {
            return json::parse(R"({"ok":false,"error":{"message":"Bad input.","code":"INVALID_INPUT"}})");
        }
        if (name == "preview") {
            json reply =
                json::parse(R"({"ok":true,"content":[{"type":"image","mimeType":"image/png","data":"iVBORw0KGgo="}]})");
            reply["data"] = {{"action", input.value("action", "")}, {"width", 2}, {"height", 2}};
            return reply;
        }
        if (name == "page_log") {
            auto self = weak_page.lock();
            // The texts exactly as the page received them.
            return json{{"ok", true}, {"data", {{"messages", self ? self->texts() : std::vector<std::string>{}}}}};
        }
        return std::nullopt;  // slow
    });
    if (!page->register_tools(json::parse(kTools))) return 2;

    mcp::McpHandlerSettings settings;
    settings.list_wait = setting("KT_LIST_WAIT_MS", settings.list_wait);
    settings.call_timeout = setting("KT_CALL_TIMEOUT_MS", settings.call_timeout);
    auto handler = std::make_shared<mcp::McpHandler>(bridge, settings);

    auto stream = mcp_protocol::make_stdio_byte_stream(rt::shared_runtime().executor());
    auto end = rt::block_on(mcp_protocol::run_line_session(std::move(stream), handler, rt::CancellationToken()));
    return end == mcp_protocol::LineSessionEnd::io_error ? 1 : 0;
}
