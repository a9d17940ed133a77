// The loopback endpoint with the real McpHandler and a scripted page behind the
// bridge, for the SDK clients. Prints "READY <port>" once listening and serves
// until its standard input closes.
//   http_test_server --token T [--port P]

#include <cstdio>
#include <iostream>
#include <string>

#include "http_door.hpp"
#include "mcp/http_endpoint.hpp"
#include "platform/digest.hpp"
#include "runtime/runtime.hpp"
#include "scripted_page.hpp"

namespace {

// Each name here except "slow" has a branch in the script set in main; a tool added without one
// would stay unanswered just like "slow".
const char* kTools = R"([
  {"name": "echo", "description": "Answers its input.", "inputSchema": {"type": "object"},
   "annotations": {"readOnlyHint": true}},
  {"name": "measure", "description": "Length and SHA-256 of input.blob.", "inputSchema": {"type": "object"}},
  {"name": "slow", "description": "Never answers.", "inputSchema": {"type": "object"}},
  {"name": "page_log", "description": "The messages the page received.", "inputSchema": {"type": "object"}}
])";

}  // namespace

int main(int argc, char** argv) {
    const auto [token, port] = test_support::read_http_door_args(argc, argv, 17845);

    auto bridge = editor::new_editor_bridge_state();
    auto page = editor_test::ScriptedPage::make(bridge, "page-1");
    // The script belongs to the page, so capturing the page by shared_ptr would make it own itself
    // and never be freed.
    std::weak_ptr<editor_test::ScriptedPage> weak_page = page;
    page->set_script([weak_page](const std::string& name,
                                 const nlohmann::json& input) -> std::optional<nlohmann::json> {
        if (name == "echo") return nlohmann::json{{"ok", true}, {"data", input}};
        if (name == "measure") {
            // A missing blob counts as empty text with length 0. The length is in bytes, so a
            // two-byte character such as "é" counts as 2.
            const std::string blob = input.value("blob", "");
            return nlohmann::json{{"ok", true},
                                  {"data", {{"length", blob.size()}, {"sha256", platform::sha256_hex(blob)}}}};
        }
        if (name == "page_log") {
            nlohmann::json messages = nlohmann::json::array();
            if (auto p = weak_page.lock()) {
                for (auto& m : p->delivered()) {
                    // A cancel is reported whole so that a client can check its fields. Other
                    // messages are cut to three, with "" for an absent one, which keeps the input
                    // of a call out of the answer.
                    if (m.value("type", "") == "cancel")
                        messages.push_back(m);
                    else
                        messages.push_back(
                            {{"type", m.value("type", "")}, {"id", m.value("id", "")}, {"name", m.value("name", "")}});
                }
            }
            return nlohmann::json{{"ok", true}, {"data", {{"messages", messages}}}};
        }
        return std::nullopt;  // "slow": the page never answers
    });
    // Registering before the endpoint opens means that a client finds the tools on its first
    // request. A refused list ends the program with 2, without serving.
    if (!page->register_tools(nlohmann::json::parse(kTools))) {
        std::cerr << "the tool list was refused\n";
        return 2;
    }

    return test_support::serve_http_door(bridge, token, port);
}
