// The loopback endpoint (the real router, McpHandler and bridge) with a page
// stand-in whose tools are the fixture tools the conformance suite calls by
// name. The page answers as a page can (data, an error, a preview image);
// what reaches the client is the handler's own rendering of that reply.
// Prints "READY <port>" once listening and serves until its standard input
// closes.
//   conformance_server --token T [--port P]

#include <iostream>
#include <string>

#include "http_door.hpp"
#include "mcp/http_endpoint.hpp"
#include "runtime/runtime.hpp"
#include "scripted_page.hpp"

namespace {

using nlohmann::json;

// A 1x1 red PNG.
constexpr const char* kPixelPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

struct FixtureTool {
    const char* name;
    const char* description;
    json reply;  // the page's `result` for every call of this tool
    json input_schema = {{"type", "object"}};
};

// A schema with the 2020-12 keywords the suite looks for in tools/list.
json schema_2020_12() {
    return json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "$defs": {"address": {"$anchor": "addressDef", "type": "object",
                          "properties": {"street": {"type": "string"}, "city": {"type": "string"}}}},
    "properties": {"name": {"type": "string"}, "address": {"$ref": "#/$defs/address"},
                   "contactMethod": {"type": "string", "enum": ["phone", "email"]},
                   "phone": {"type": "string"}, "email": {"type": "string"}},
    "allOf": [{"anyOf": [{"required": ["phone"]}, {"required": ["email"]}]}],
    "if": {"properties": {"contactMethod": {"const": "phone"}}, "required": ["contactMethod"]},
    "then": {"required": ["phone"]},
    "else": {"required": ["email"]},
    "additionalProperties": false
  })");
}

std::vector<FixtureTool> fixture_tools() {
    const json done = {{"ok", true}, {"data", {{"done", true}}}};
    return {
        {"test_simple_text",
         "Answers a fixed sentence.",
         {{"ok", true}, {"data", "This is a simple text response for testing."}}},
        {"test_error_handling",
         "Always fails.",
         {{"ok", false}, {"error", {{"message", "This tool intentionally returns an error for testing"}}}}},
        // A page may attach an image only to a preview capture; anything else is refused.
        {"test_image_content",
         "Answers with an image.",
         {{"ok", true}, {"data", json::object()}, {"content", {{{"mimeType", "image/png"}, {"data", kPixelPng}}}}}},
        {"test_audio_content",
         "Answers with a description of audio.",
         {{"ok", true}, {"data", {{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "UklGRg=="}}}}},
        {"test_embedded_resource",
         "Answers with a description of a resource.",
         {{"ok", true}, {"data", {{"type", "resource"}, {"uri", "test://embedded-resource"}}}}},
        {"test_multiple_content_types",
         "Answers with a description of mixed content.",
         {{"ok", true}, {"data", {{"items", {"text", "image", "resource"}}}}}},
        {"test_tool_with_progress", "Finishes at once.", done},
        {"test_tool_with_logging", "Finishes at once.", done},
        {"test_sampling", "Finishes at once.", done},
        {"test_elicitation", "Finishes at once.", done},
        {"test_elicitation_sep1034_defaults", "Finishes at once.", done},
        {"test_elicitation_sep1330_enums", "Finishes at once.", done},
        {"json_schema_2020_12_tool", "Tool with JSON Schema 2020-12 features", done, schema_2020_12()},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const auto [token, port] = test_support::read_http_door_args(argc, argv, 17845);

    const auto tools = fixture_tools();
    json descriptors = json::array();
    for (const auto& tool : tools) {
        descriptors.push_back(
            {{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.input_schema}});
    }

    auto bridge = editor::new_editor_bridge_state();
    auto page = editor_test::ScriptedPage::make(bridge, "conformance-page");
    page->set_script([tools](const std::string& name, const json&) -> std::optional<json> {
        for (const auto& tool : tools) {
            if (name == tool.name) return tool.reply;
        }
        return std::nullopt;
    });
    if (!page->register_tools(descriptors)) {
        std::cerr << "the tool list was refused\n";
        return 2;
    }

    return test_support::serve_http_door(bridge, token, port);
}
