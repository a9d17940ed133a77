/*
 * Checks how an editor reply becomes a tool result, using plain values with no bridge, page or
 * runtime. One table pairs replies with the exact compact JSON expected, and another settles which
 * tool name and input count as a preview capture, a flag the mapping takes as given. The last test
 * compares the functions that write text directly with the value form passed through compact_json,
 * so a change to the mapping has to be made in both forms.
 */
#include "editor/tool_result.hpp"

#include <gtest/gtest.h>

namespace {

using editor::EditorReply;
using editor::PreviewImage;
using nlohmann::json;

// Expected whenever a successful reply carries images that may not be returned. The whole reply is
// replaced: neither its data nor a permitted image among the refused ones survives.
const char* const kImagesError =
    R"({"content":[{"text":"MCP only returns images for preview capture. Export files from the editor.","type":"text"}],"isError":true})";

// `expected` is compared byte for byte, so key order and escaping count as well as the values.
struct MappingCase {
    const char* label;
    EditorReply reply;
    bool preview_capture;
    std::string expected;  // compact JSON of the CallToolResult
};

TEST(EditorReplyResult, FollowsTheMappingTable) {
    // The keys are given as b, a on purpose: the expected texts have a first, because nlohmann's
    // default objects keep their keys sorted.
    const json object = json::parse(R"({"b":1,"a":"x"})");
    const PreviewImage jpeg{"image/jpeg", "/9j/"};
    const PreviewImage png{"image/png", "iVBO"};
    // The text item holds JSON inside JSON, so its quotes appear escaped: the string hi becomes
    // "hi" with quotes, then \"hi\" in the output. structuredContent appears only in the first
    // row, where the data of an accepted reply is an object; null, array, number and string data
    // go without it.
    const MappingCase cases[] = {
        {"preview capture with one JPEG: text, image, structured content",
         {true, object, {jpeg}, std::nullopt},
         true,
         R"({"content":[{"text":"{\"a\":\"x\",\"b\":1}","type":"text"},{"data":"/9j/","mimeType":"image/jpeg","type":"image"}],"isError":false,"structuredContent":{"a":"x","b":1}})"},
        {"preview capture with one PNG",
         {true, json(), {png}, std::nullopt},
         true,
         R"({"content":[{"text":"null","type":"text"},{"data":"iVBO","mimeType":"image/png","type":"image"}],"isError":false})"},
        {"image of another type", {true, object, {{"image/webp", "AA"}}, std::nullopt}, true, kImagesError},
        {"type in capitals", {true, object, {{"IMAGE/PNG", "AA"}}, std::nullopt}, true, kImagesError},
        {"type with a parameter", {true, object, {{"image/png; q=1", "AA"}}, std::nullopt}, true, kImagesError},
        {"two images", {true, object, {png, jpeg}, std::nullopt}, true, kImagesError},
        {"an image outside a preview capture", {true, object, {png}, std::nullopt}, false, kImagesError},
        {"no data",
         {true, json(), {}, std::nullopt},
         false,
         R"({"content":[{"text":"null","type":"text"}],"isError":false})"},
        {"array data",
         {true, json::parse("[1,{\"b\":2,\"a\":1}]"), {}, std::nullopt},
         false,
         R"({"content":[{"text":"[1,{\"a\":1,\"b\":2}]","type":"text"}],"isError":false})"},
        {"number data",
         {true, json(2.5), {}, std::nullopt},
         false,
         R"({"content":[{"text":"2.5","type":"text"}],"isError":false})"},
        {"string data keeps its quotes",
         {true, json("hi"), {}, std::nullopt},
         false,
         R"({"content":[{"text":"\"hi\"","type":"text"}],"isError":false})"},
        {"error object: code before message",
         {false, json(), {}, json::parse(R"({"message":"Bad input.","code":"INVALID_INPUT"})")},
         false,
         R"({"content":[{"text":"{\"code\":\"INVALID_INPUT\",\"message\":\"Bad input.\"}","type":"text"}],"isError":true})"},
        {"no error: the default sentence",
         {false, json(), {}, std::nullopt},
         false,
         R"({"content":[{"text":"{\"message\":\"The editor could not finish the operation.\"}","type":"text"}],"isError":true})"},
        {"not ok: data and images discarded unseen",
         {false, object, {png, png}, json("E")},
         true,
         R"({"content":[{"text":"\"E\"","type":"text"}],"isError":true})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::compact_json(editor::editor_reply_result(c.reply, c.preview_capture)), c.expected) << c.label;
    }
}

// Both comparisons are case-sensitive and further input keys are ignored. An `action` that is a
// number, or is absent, must give false rather than throw.
TEST(IsPreviewCapture, NeedsTheExactToolAndAction) {
    struct Case {
        const char* name;
        const char* input;
        bool expected;
    } cases[] = {
        {"preview", R"({"action":"capture"})", true},
        {"preview", R"({"action":"capture","frame":3})", true},
        {"Preview", R"({"action":"capture"})", false},
        {"preview", R"({"action":"Capture"})", false},
        {"preview", R"({"action":"play"})", false},
        {"preview", R"({"action":1})", false},
        {"preview", R"({})", false},
        {"get_editor_state", R"({"action":"capture"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::is_preview_capture(c.name, json::parse(c.input)), c.expected) << c.name << " " << c.input;
    }
}

TEST(ToolErrorResult, IsOneTextItemMarkedAsError) {
    EXPECT_EQ(editor::compact_json(editor::tool_error_result(editor::kEditorDisconnected)),
              R"({"content":[{"text":"The desktop editor disconnected.","type":"text"}],"isError":true})");
}

TEST(ResultText, IsTheValueFormWrittenOut) {
    // The text forms skip building the value; they must still write its bytes.
    const PreviewImage png{"image/png", "iVBO"};
    // This is JSON text in a raw string, so the parser still resolves its escapes: `\\n` becomes a
    // backslash and the letter n, not a line break, while `\t` becomes a real tab. The value thus
    // holds quotes, a backslash, control characters and a non-ASCII key, which a hand-written text
    // form could easily write differently.
    const json escapes = json::parse(R"({"q":"say \"hi\"\\n","tab":"\t","é":"\u0001","list":[1,-2,0.5,null]})");
    const struct {
        const char* label;
        EditorReply reply;
        bool preview_capture;
    } cases[] = {
        {"object data with escapes", {true, escapes, {}, std::nullopt}, false},
        {"string data with escapes", {true, json("line\n\"quoted\"\\"), {}, std::nullopt}, false},
        {"invalid UTF-8 in the data", {true, json(std::string("bad \xff\xfe byte")), {}, std::nullopt}, false},
        {"no data", {true, json(), {}, std::nullopt}, false},
        {"preview capture with its image", {true, escapes, {png}, std::nullopt}, true},
        {"an image where none is allowed", {true, escapes, {png}, std::nullopt}, false},
        {"not ok with an error", {false, escapes, {}, escapes}, false},
        {"not ok without an error", {false, json(), {}, std::nullopt}, false},
    };
    // No literal is needed, since the value form is the reference. The invalid UTF-8 row matters
    // because nlohmann's dump() throws on such a string by default; here both forms must return,
    // and with the same bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(editor::editor_reply_result_text(c.reply, c.preview_capture),
                  editor::compact_json(editor::editor_reply_result(c.reply, c.preview_capture)))
            << c.label;
    }
    EXPECT_EQ(editor::tool_error_result_text(editor::kCallNotConfirmed),
              editor::compact_json(editor::tool_error_result(editor::kCallNotConfirmed)));
}

}  // namespace
