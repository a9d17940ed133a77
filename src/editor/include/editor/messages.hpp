#pragma once
// The three formats that cross between the native side and the editor page:
// messages to the page, the page's reply to one call, and the tool descriptors
// the page registers. Readers return a value or a reason; they never throw.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace editor {

// ---- reading results ------------------------------------------------------

// Why an argument could not be read. `missing_key` is set when the argument
// itself is absent from the command's argument object (the caller words that
// case itself); otherwise `reason` is the reader's message, e.g.
// "missing field `ok`" or "invalid length 3, expected 4 elements".
struct ReadError {
    std::string reason;
    bool missing_key = false;
};

template <class T>
using ReadResult = rt::Result<T, ReadError>;

// ---- messages to the page ---------------------------------------------------

struct EditorCall {
    std::string id;
    std::string name;
    nlohmann::json input;  // always an object
};

struct EditorCancel {
    std::string id;
};

using EditorMessage = std::variant<EditorCall, EditorCancel>;

// Compact JSON: {"type":"call","id":..,"name":..,"input":{..}} or
// {"type":"cancel","id":..}; non-ASCII text written as UTF-8; never throws
// (invalid UTF-8 is replaced).
std::string encode_editor_message(EditorMessage message);

// Compact JSON text of any value, keys of objects in ascending byte order,
// non-ASCII as UTF-8; never throws.
std::string compact_json(const nlohmann::json& value);

// ---- the page's reply -------------------------------------------------------

struct PreviewImage {
    std::string mime_type;
    std::string data;  // base64, as the page sent it
};

struct EditorReply {
    bool ok = false;
    nlohmann::json data;                  // null when absent
    std::vector<PreviewImage> content;    // empty when absent
    std::optional<nlohmann::json> error;  // none when absent or null
};

// Reads the "result" argument of finish_editor_call from the parsed argument
// object.
ReadResult<EditorReply> parse_editor_reply_arg(const nlohmann::json& args);
// The same, taking the reply's data out of `args` instead of copying it.
ReadResult<EditorReply> parse_editor_reply_arg(nlohmann::json&& args);
// The object form {ok, data?, content?, error?}.
ReadResult<EditorReply> decode_editor_reply(const nlohmann::json& value);
// The array form [ok, data, content, error].
ReadResult<EditorReply> decode_editor_reply_seq(const nlohmann::json& value);
// One image: {mimeType, data} or [mimeType, data].
ReadResult<PreviewImage> decode_preview_image(const nlohmann::json& value);

// ---- tool descriptors -------------------------------------------------------

struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> read_only_hint;
    std::optional<bool> destructive_hint;
    std::optional<bool> idempotent_hint;
    std::optional<bool> open_world_hint;
};

// The MCP tool record; every other key the page sends is dropped.
struct ToolDescriptor {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    nlohmann::json input_schema;                  // an object
    std::optional<nlohmann::json> output_schema;  // an object
    std::optional<ToolAnnotations> annotations;
    std::optional<nlohmann::json> icons;  // array of icon records, kept as received
    std::optional<nlohmann::json> meta;   // "_meta", an object
};

// Reads one descriptor (an object, or an array of its fields in record order).
ReadResult<ToolDescriptor> read_tool_descriptor(const nlohmann::json& value);
// Reads the whole list; the first bad descriptor refuses it all.
ReadResult<std::vector<ToolDescriptor>> read_tool_descriptors(const nlohmann::json& value);
// Reads the "tools" argument of register_editor from the parsed argument object.
ReadResult<std::vector<ToolDescriptor>> parse_tools_arg(const nlohmann::json& args);

// The descriptor as a tools/list entry: only the kept fields, absent ones left out.
nlohmann::json tool_descriptor_to_json(const ToolDescriptor& tool);

}  // namespace editor
