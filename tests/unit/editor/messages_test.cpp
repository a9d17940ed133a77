/*
 * Pins the JSON exchanged with the page. Outgoing calls and cancels are compared byte for byte,
 * while replies and tool lists coming in are checked for the values read and for the exact text of
 * a refusal. Reading yields either a value or an error, whose missing_key flag separates an absent
 * argument from one that is present but malformed. Replies, their images and tool descriptors may
 * each arrive as an object or as an array of positions.
 */
#include "editor/messages.hpp"

#include <gtest/gtest.h>

namespace {

using editor::EditorCall;
using editor::EditorCancel;
using nlohmann::json;

// ---- encoding -----------------------------------------------------------------

struct EncodeCase {
    const char* label;
    // Holds either an EditorCall or an EditorCancel; the encoder writes the matching type key.
    editor::EditorMessage message;
    std::string expected;
};

TEST(EncodeEditorMessage, WritesCompactJsonInFixedKeyOrder) {
    // Two orders meet in one text. The envelope is written as type, id, name, input, while keys
    // inside input are sorted. Dumping the whole message as an ordinary JSON object would sort the
    // envelope as well, giving id, input, name, type, and fail these rows.
    const EncodeCase cases[] = {
        {"call without arguments has an empty input", EditorCall{"id-1", "get_editor_state", json::object()},
         R"({"type":"call","id":"id-1","name":"get_editor_state","input":{}})"},
        {"a null input is still written as an object", EditorCall{"id-1", "t", json()},
         R"({"type":"call","id":"id-1","name":"t","input":{}})"},
        {"input keys sorted at every depth, whatever the agent's order",
         EditorCall{"i", "t", json::parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":3}})")},
         R"({"type":"call","id":"i","name":"t","input":{"a":{"c":3,"d":[{"y":2,"z":1}]},"b":1}})"},
        {"byte order: capitals before small letters, multi-byte UTF-8 last",
         EditorCall{"i", "t", json{{"\xC3\xA9", 1}, {"z", 2}, {"B", 3}, {"a", 4}}},
         "{\"type\":\"call\",\"id\":\"i\",\"name\":\"t\",\"input\":{\"B\":3,\"a\":4,\"z\":2,\"\xC3\xA9\":1}}"},
        {"non-ASCII written as UTF-8, controls and quotes escaped",
         EditorCall{"i", "t", json{{"text", "h\xC3\xA9llo \"q\"\n"}}},
         "{\"type\":\"call\",\"id\":\"i\",\"name\":\"t\",\"input\":{\"text\":\"h\xC3\xA9llo \\\"q\\\"\\n\"}}"},
        {"cancel holds type and id only", EditorCancel{"abc"}, R"({"type":"cancel","id":"abc"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::encode_editor_message(c.message), c.expected) << c.label;
    }
}

TEST(EncodeEditorMessage, InvalidUtf8DoesNotThrow) {
    // Written as two literals because b is a hexadecimal digit: in a single literal the escape
    // would swallow it and no longer mean the byte FF.
    std::string bad =
        "a\xFF"
        "b";
    std::string text;
    // The broken text is used both as the tool name and inside the input, so both paths through
    // the encoder meet it.
    EXPECT_NO_THROW(text = editor::encode_editor_message(EditorCall{"i", bad, json{{"k", bad}}}));
    json parsed;
    // The parser rejects invalid UTF-8, so success here means that the bad bytes were replaced or
    // removed. What stands in their place is left open.
    EXPECT_NO_THROW(parsed = json::parse(text));
}

// ---- reading the reply ------------------------------------------------------

struct ReplyCase {
    // This type also serves the table of tool descriptors further down, where each row is a
    // refusal and args holds the list itself.
    const char* label;
    const char* args;
    const char* reason;  // nullptr: accepted
};

TEST(ParseEditorReplyArg, AcceptsAndRefusesAsTheFormatSays) {
    // In the array form the positions are ok, data, content, error, and exactly four are required.
    // Three elements and five are both refused, with different texts. Null is accepted for data
    // and error but not for content, so [true,null,null,null] fails at its third element. The
    // object form follows the same rule: content may be left out, yet must not be null. An image
    // pair is the mime type followed by the data.
    const ReplyCase cases[] = {
        {"ok alone", R"({"result":{"ok":true}})", nullptr},
        {"extra keys ignored unseen", R"({"result":{"ok":true,"extra":{"deep":[1]},"x":null}})", nullptr},
        {"image with the page's type key",
         R"({"result":{"ok":true,"content":[{"type":"image","mimeType":"image/png","data":"AA=="}]}})", nullptr},
        {"image as a pair", R"({"result":{"ok":true,"content":[["image/png","AA=="]]}})", nullptr},
        {"array of four", R"({"result":[true,{"a":1},[],null]})", nullptr},
        {"content null", R"({"result":{"ok":true,"content":null}})", "invalid type: null, expected a sequence"},
        {"ok as text", R"({"result":{"ok":"true"}})", "invalid type: string \"true\", expected a boolean"},
        {"ok missing", R"({"result":{"data":1}})", "missing field `ok`"},
        {"ok null", R"({"result":{"ok":null}})", "invalid type: null, expected a boolean"},
        {"image without data", R"({"result":{"ok":true,"content":[{"mimeType":"image/png"}]}})",
         "missing field `data`"},
        {"image without mimeType", R"({"result":{"ok":true,"content":[{"data":"AA=="}]}})", "missing field `mimeType`"},
        {"image data not text", R"({"result":{"ok":true,"content":[{"mimeType":"image/png","data":5}]}})",
         "invalid type: integer `5`, expected a string"},
        {"image pair too long", R"({"result":{"ok":true,"content":[["a","b","c"]]}})",
         "invalid length 3, expected fewer elements in array"},
        {"image of another type", R"({"result":{"ok":true,"content":["image/png"]}})",
         "invalid type: string \"image/png\", expected struct PreviewImage"},
        {"array of three", R"({"result":[true,null,[]]})", "invalid length 3, expected 4 elements"},
        {"empty array", R"({"result":[]})", "invalid length 0, expected 4 elements"},
        {"array of five", R"({"result":[true,null,[],null,1]})", "invalid length 5, expected fewer elements in array"},
        {"array form content null", R"({"result":[true,null,null,null]})", "invalid type: null, expected a sequence"},
        {"result null", R"({"result":null})", "invalid type: null, expected struct EditorReply"},
        {"result a number", R"({"result":1.5})", "invalid type: floating point `1.5`, expected struct EditorReply"},
        {"result a boolean", R"({"result":true})", "invalid type: boolean `true`, expected struct EditorReply"},
    };
    for (const auto& c : cases) {
        auto reply = editor::parse_editor_reply_arg(json::parse(c.args));
        if (c.reason == nullptr) {
            // The message reads the error only when the reply holds one.
            EXPECT_TRUE(reply.ok()) << c.label << ": " << (reply ? "" : reply.error().reason);
        } else {
            ASSERT_FALSE(reply.ok()) << c.label;
            EXPECT_EQ(reply.error().reason, c.reason) << c.label;
            // The flag speaks of the result argument itself. A field missing inside it, such as
            // ok, is a malformed value and leaves the flag false.
            EXPECT_FALSE(reply.error().missing_key) << c.label;
        }
    }
}

TEST(ParseEditorReplyArg, MissingResultKeyIsReportedAsSuch) {
    // Other arguments are present, so the flag is raised by the absence of result and not by an
    // empty argument object.
    auto reply = editor::parse_editor_reply_arg(json::parse(R"({"connectionId":"c","id":"i"})"));
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().missing_key);
}

TEST(ParseEditorReplyArg, ReadsFieldValues) {
    // The one required field is ok. With the rest left out, data reads as null, content as an
    // empty list and error as absent.
    auto bare = editor::parse_editor_reply_arg(json::parse(R"({"result":{"ok":true}})"));
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(bare.value().ok);
    EXPECT_TRUE(bare.value().data.is_null());
    EXPECT_TRUE(bare.value().content.empty());
    EXPECT_FALSE(bare.value().error.has_value());

    // A null error reads the same as no error, and a failed reply is accepted without one.
    auto null_error = editor::parse_editor_reply_arg(json::parse(R"({"result":{"ok":false,"error":null}})"));
    ASSERT_TRUE(null_error.ok());
    EXPECT_FALSE(null_error.value().ok);
    EXPECT_FALSE(null_error.value().error.has_value());

    // One content list may mix both image forms: the first image is an object, the second a pair,
    // and they come out alike and in order.
    auto full = editor::parse_editor_reply_arg(json::parse(
        R"({"result":{"ok":false,"data":[1],"content":[{"mimeType":"image/jpeg","data":"QQ=="},["image/png","Qg=="]],"error":{"message":"m","code":"C"}}})"));
    ASSERT_TRUE(full.ok());
    const auto& r = full.value();
    EXPECT_EQ(r.data, json::parse("[1]"));
    ASSERT_EQ(r.content.size(), 2u);
    EXPECT_EQ(r.content[0].mime_type, "image/jpeg");
    EXPECT_EQ(r.content[0].data, "QQ==");
    EXPECT_EQ(r.content[1].mime_type, "image/png");
    EXPECT_EQ(r.content[1].data, "Qg==");
    ASSERT_TRUE(r.error.has_value());
    // The error is kept as JSON, not reduced to its message. The compact form sorts the keys, so
    // code precedes message although it arrived after it.
    EXPECT_EQ(editor::compact_json(*r.error), R"({"code":"C","message":"m"})");

    // The array form again, now with values: the text at the second position becomes data, and the
    // object at the fourth becomes error.
    auto seq =
        editor::parse_editor_reply_arg(json::parse(R"({"result":[true,"text",[["image/png","AA=="]],{"code":"X"}]})"));
    ASSERT_TRUE(seq.ok());
    EXPECT_EQ(seq.value().data, json("text"));
    ASSERT_EQ(seq.value().content.size(), 1u);
    EXPECT_EQ(*seq.value().error, json::parse(R"({"code":"X"})"));
}

// ---- tool descriptors ---------------------------------------------------------

TEST(ReadToolDescriptors, KeepsOnlyTheToolRecordKeys) {
    // Keys that are not part of the tool record are dropped at both levels: execution and extra on
    // the tool, untrustedContentHint and other within its annotations. The schema is copied whole,
    // including additionalProperties.
    auto tools = editor::read_tool_descriptors(json::parse(R"([
    {"name":"get_editor_state","description":"Reads the canvas.",
     "inputSchema":{"type":"object","properties":{},"required":[],"additionalProperties":false},
     "annotations":{"readOnlyHint":true,"untrustedContentHint":true,"other":1},
     "execution":{"taskSupport":"forbidden"},"extra":"dropped"}
  ])"));
    ASSERT_TRUE(tools.ok()) << tools.error().reason;
    ASSERT_EQ(tools.value().size(), 1u);
    EXPECT_EQ(editor::compact_json(editor::tool_descriptor_to_json(tools.value()[0])),
              R"({"annotations":{"readOnlyHint":true},"description":"Reads the canvas.",)"
              R"("inputSchema":{"additionalProperties":false,"properties":{},"required":[],"type":"object"},)"
              R"("name":"get_editor_state"})");
}

TEST(ReadToolDescriptors, KeepsEveryStandardFieldAsReceived) {
    // Already compact and with sorted keys, so the same text serves as input and as expected
    // output. The icon's key x must survive: unlike annotations, icons are not filtered down to
    // known keys.
    const char* full = R"({"_meta":{"k":[1]},"annotations":{"destructiveHint":false,"idempotentHint":true,)"
                       R"("openWorldHint":false,"readOnlyHint":false,"title":"A"},"description":"d",)"
                       R"("icons":[{"sizes":["48x48"],"src":"data:image/png;base64,AA==","x":1}],)"
                       R"("inputSchema":{"type":"object"},"name":"n","outputSchema":{"type":"object"},"title":"T"})";
    auto tool = editor::read_tool_descriptor(json::parse(full));
    ASSERT_TRUE(tool.ok()) << tool.error().reason;
    EXPECT_EQ(editor::compact_json(editor::tool_descriptor_to_json(tool.value())), full);
}

TEST(ReadToolDescriptors, NullOptionalsReadAsAbsentAndOrderAndDuplicatesKept) {
    // A null option vanishes from the output, but an annotations object whose only hint is null
    // remains as an empty object. The name b occurs twice and both entries stay, since the reader
    // neither merges nor sorts. In the array form the name comes first, the description third and
    // the schema fourth.
    auto tools = editor::read_tool_descriptors(json::parse(R"([
    {"name":"b","inputSchema":{},"title":null,"description":null,"annotations":null,
     "outputSchema":null,"icons":null,"_meta":null},
    {"name":"a","inputSchema":{},"annotations":{"readOnlyHint":null}},
    {"name":"b","inputSchema":{"type":"object"}},
    ["c",null,"array form",{"type":"object"}]
  ])"));
    ASSERT_TRUE(tools.ok()) << tools.error().reason;
    std::vector<std::string> texts;
    for (const auto& t : tools.value()) texts.push_back(editor::compact_json(editor::tool_descriptor_to_json(t)));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         R"({"inputSchema":{},"name":"b"})",
                         R"({"annotations":{},"inputSchema":{},"name":"a"})",
                         R"({"inputSchema":{"type":"object"},"name":"b"})",
                         R"({"description":"array form","inputSchema":{"type":"object"},"name":"c"})",
                     }));
}

TEST(ReadToolDescriptors, OneBadDescriptorRefusesTheWholeList) {
    // The first row holds a valid tool before the broken one, and the valid one does not rescue
    // the list. An empty object is enough for inputSchema, but null or an array is not. A short
    // array is reported differently than for replies: ["a",null,null] names the missing field
    // inputSchema, where a reply of three elements reports its length.
    const ReplyCase cases[] = {
        {"no inputSchema", R"([{"name":"a","inputSchema":{}},{"name":"b"}])", "missing field `inputSchema`"},
        {"no name", R"([{"inputSchema":{}}])", "missing field `name`"},
        {"name not text", R"([{"name":7,"inputSchema":{}}])", "invalid type: integer `7`, expected a string"},
        {"inputSchema null", R"([{"name":"a","inputSchema":null}])", "invalid type: null, expected a map"},
        {"inputSchema an array", R"([{"name":"a","inputSchema":[]}])", "invalid type: sequence, expected a map"},
        {"hint not boolean", R"([{"name":"a","inputSchema":{},"annotations":{"readOnlyHint":"yes"}}])",
         "invalid type: string \"yes\", expected a boolean"},
        {"description not text", R"([{"name":"a","inputSchema":{},"description":1}])",
         "invalid type: integer `1`, expected a string"},
        {"icon without src", R"([{"name":"a","inputSchema":{},"icons":[{"mimeType":"image/png"}]}])",
         "missing field `src`"},
        {"array form too short", R"([["a",null,null]])", "missing field `inputSchema`"},
        {"descriptor a string", R"(["a"])", "invalid type: string \"a\", expected struct Tool"},
        {"list not an array", R"({"name":"a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        // Takes the bare list. The argument object that wraps it under the key tools is the
        // business of parse_tools_arg, tested next.
        auto tools = editor::read_tool_descriptors(json::parse(c.args));
        ASSERT_FALSE(tools.ok()) << c.label;
        EXPECT_EQ(tools.error().reason, c.reason) << c.label;
    }
}

TEST(ParseToolsArg, MissingKeyIsReportedAsSuch) {
    auto tools = editor::parse_tools_arg(json::parse(R"({"connectionId":"c"})"));
    ASSERT_FALSE(tools.ok());
    EXPECT_TRUE(tools.error().missing_key);
    // An empty list is a valid value, so a page may register without tools; only the absent key
    // raises the flag.
    auto empty = editor::parse_tools_arg(json::parse(R"({"tools":[]})"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

TEST(ParseEditorReplyArg, TakingTheDataReadsTheSameAsCopyingIt) {
    // The rows cover both accepted forms, a bad field in an object, an array of the wrong length,
    // an absent result key, and arguments that are not an object at all.
    const char* const args[] = {
        R"({"result":{"ok":true,"data":{"big":"text"},"content":[{"mimeType":"image/png","data":"AA"}]}})",
        R"({"result":{"ok":true}})",
        R"({"result":[true,[1,2],[],null]})",
        R"({"result":{"ok":false,"data":1,"error":{"message":"no"}}})",
        R"({"result":{"ok":"yes","data":1}})",
        R"({"result":[true,1,[]]})",
        R"({"other":1})",
        R"([1])",
    };
    for (const char* text : args) {
        // Const, so the first call can read it but not take anything out of it, and the copy made
        // for the second call is still complete.
        const json value = json::parse(text);
        auto copied = editor::parse_editor_reply_arg(value);
        // The temporary can be emptied by the parser, which spares copying large data. Both ways
        // must agree on refusals as well, so taking the data early must not alter the reason given
        // for a bad ok or a short array.
        auto taken = editor::parse_editor_reply_arg(json(value));
        ASSERT_EQ(taken.ok(), copied.ok()) << text;
        if (!copied.ok()) {
            EXPECT_EQ(taken.error().reason, copied.error().reason) << text;
            EXPECT_EQ(taken.error().missing_key, copied.error().missing_key) << text;
            // A refused reply has no value, so the comparisons below must not be reached.
            continue;
        }
        EXPECT_EQ(taken.value().ok, copied.value().ok) << text;
        EXPECT_EQ(taken.value().data, copied.value().data) << text;
        EXPECT_EQ(taken.value().content.size(), copied.value().content.size()) << text;
        EXPECT_EQ(taken.value().error, copied.value().error) << text;
    }
}

}  // namespace
