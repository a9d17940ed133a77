/*
 * Writes calls and cancels for the page as JSON text, and reads the page's JSON arguments back
 * into replies and tool descriptors. Reading goes from the outside in: a parse function picks its
 * argument out of the request, a decode or read function checks the record, and small helpers
 * check single fields. Each step hands back either a value or a ReadError, and the first error
 * ends the whole read, so the order of the checks decides which fault is reported. Records are
 * accepted as objects or as arrays in field order.
 */
#include "editor/messages.hpp"

#include <string_view>

#include "mcp_protocol/json_text.hpp"

namespace editor {
namespace {

using nlohmann::json;

// ---- reason texts -----------------------------------------------------------

std::string describe(const json& value) {
    // Scalars are described with their value and containers by kind alone, so a large array or
    // object never lands in an error text. Strings go through compact_json and therefore appear
    // quoted and escaped. The default branch takes the library's remaining kinds, such as binary.
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + compact_json(value) + "`";
        case json::value_t::number_float:
            return "floating point `" + compact_json(value) + "`";
        case json::value_t::string:
            return "string " + compact_json(value);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Reading "yes" where a flag belongs gives: invalid type: string "yes", expected a boolean.
ReadError invalid_type(const json& value, std::string_view expected) {
    return ReadError{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

ReadError missing_field(std::string_view field) { return ReadError{"missing field `" + std::string(field) + "`"}; }

ReadError invalid_length(std::size_t got, std::string_view expected) {
    return ReadError{"invalid length " + std::to_string(got) + ", expected " + std::string(expected)};
}

// ---- EditorReply parts --------------------------------------------------------

ReadResult<bool> read_ok(const json& value) {
    // Only a JSON boolean passes; 1 or "true" is an error and is not converted.
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// One bad image fails the whole list, so a reply is never read with some of its images missing. An
// empty array is valid and gives no images.
ReadResult<std::vector<PreviewImage>> read_content(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<PreviewImage> images;
    images.reserve(value.size());
    for (const json& element : value) {
        auto image = decode_preview_image(element);
        if (!image) return image.error();
        images.push_back(*std::move(image));
    }
    return images;
}

// A JSON null counts as no error object, so a failed reply carrying "error": null later gets the
// general failure message. Other values are kept as they are, whatever their type, which is why
// this returns no ReadError.
std::optional<json> read_error(const json& value) {
    if (value.is_null()) return std::nullopt;
    return value;
}

ReadResult<std::string> read_text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

// ---- tool descriptor parts ----------------------------------------------------

ReadResult<std::optional<std::string>> read_optional_text(const json* value) {
    // A null pointer (field absent) and a JSON null both succeed with an empty optional. Only a
    // present value of another type is an error, so callers must test the ReadResult first and the
    // optional inside it second.
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return invalid_type(*value, "a string");
    return std::optional<std::string>{value->get<std::string>()};
}

ReadResult<std::optional<bool>> read_optional_bool(const json* value) {
    if (value == nullptr || value->is_null()) return std::optional<bool>{};
    if (!value->is_boolean()) return invalid_type(*value, "a boolean");
    return std::optional<bool>{value->get<bool>()};
}

ReadResult<std::optional<json>> read_optional_object(const json* value) {
    if (value == nullptr || value->is_null()) return std::optional<json>{};
    if (!value->is_object()) return invalid_type(*value, "a map");
    return std::optional<json>{*value};
}

ReadResult<std::optional<json>> read_optional_icons(const json* value) {
    if (value == nullptr || value->is_null()) return std::optional<json>{};
    if (!value->is_array()) return invalid_type(*value, "a sequence");
    // Only "src" is required and checked. The array is then copied whole, so other keys of an icon
    // pass through unread. Unlike the other records here, an icon must be an object.
    for (const json& icon : *value) {
        if (!icon.is_object()) return invalid_type(icon, "struct Icon");
        auto src = icon.find("src");
        if (src == icon.end()) return missing_field("src");
        if (!src->is_string()) return invalid_type(*src, "a string");
    }
    return std::optional<json>{*value};
}

// The order is part of the format: an array record is matched to these names by index. The count
// also limits the array's length, and the limit is spelled out again in the error text of
// read_annotations, so a change here must be made there too.
constexpr const char* kAnnotationFields[] = {"title", "readOnlyHint", "destructiveHint", "idempotentHint",
                                             "openWorldHint"};
// Also positional, with its length repeated in the error text of read_tool_descriptor. The
// required "inputSchema" is at index 3, so an array descriptor needs at least four elements.
constexpr const char* kToolFields[] = {"name",         "title",       "description", "inputSchema",
                                       "outputSchema", "annotations", "icons",       "_meta"};

// A record may come as an object or as an array of its fields in record order;
// either way each field is looked up here, absent fields giving nullptr.
class RecordView {
public:
    // Holds only a reference and a pointer, so the record and the name table must outlive the
    // view. The record must already be known to be an object or an array, since the lookup treats
    // anything that is not an object as an array.
    RecordView(const json& record, const char* const* fields, std::size_t count)
        : record_(record), fields_(fields), count_(count) {}

    const json* operator[](const char* key) const {
        if (record_.is_object()) {
            auto it = record_.find(key);
            return it == record_.end() ? nullptr : &*it;
        }
        // The loop stops at the shorter of the two lengths, so fields past the end of a short
        // array count as absent. With three elements, "description" is found at index 2 and
        // "inputSchema" gives nullptr. The string_view makes this compare characters, not
        // pointers.
        for (std::size_t i = 0; i < count_ && i < record_.size(); ++i) {
            if (std::string_view(fields_[i]) == key) return &record_[i];
        }
        return nullptr;
    }

private:
    const json& record_;
    const char* const* fields_;
    std::size_t count_;
};

ReadResult<std::optional<ToolAnnotations>> read_annotations(const json* value) {
    if (value == nullptr || value->is_null()) return std::optional<ToolAnnotations>{};
    constexpr std::size_t count = std::size(kAnnotationFields);
    if (!value->is_object() && !value->is_array()) {
        return invalid_type(*value, "struct ToolAnnotations");
    }
    // Too many elements is an error, but too few is not: the missing ones are read as absent, and
    // all annotations are optional.
    if (value->is_array() && value->size() > count) {
        return invalid_length(value->size(), "at most 5 elements");
    }
    RecordView record(*value, kAnnotationFields, count);
    ToolAnnotations annotations;
    auto title = read_optional_text(record["title"]);
    if (!title) return title.error();
    annotations.title = *std::move(title);
    struct Hint {
        const char* key;
        std::optional<bool> ToolAnnotations::*field;
    };
    // Pairs each key with the member it fills, so one loop reads the four flags. The table's order
    // is also the order in which faults are found.
    const Hint hints[] = {{"readOnlyHint", &ToolAnnotations::read_only_hint},
                          {"destructiveHint", &ToolAnnotations::destructive_hint},
                          {"idempotentHint", &ToolAnnotations::idempotent_hint},
                          {"openWorldHint", &ToolAnnotations::open_world_hint}};
    for (const Hint& hint : hints) {
        auto flag = read_optional_bool(record[hint.key]);
        if (!flag) return flag.error();
        annotations.*hint.field = *std::move(flag);
    }
    return std::optional<ToolAnnotations>{std::move(annotations)};
}

}  // namespace

// ---- writing ----------------------------------------------------------------

std::string compact_json(const json& value) {
    // append_compact adds to the end of a string, so it can also write into a message being built,
    // as encode_editor_message does.
    std::string out;
    mcp_protocol::append_compact(out, value);
    return out;
}

namespace {

void append_text(std::string& out, const std::string& text) { mcp_protocol::append_json_string(out, text); }

}  // namespace

// The message is put together by hand around fixed key texts. Ids and names must go through
// append_text, which quotes and escapes them; added raw, a quote in a name would break the JSON.
std::string encode_editor_message(EditorMessage message) {
    std::string out;
    out.reserve(128);
    if (auto* call = std::get_if<EditorCall>(&message)) {
        out += R"({"type":"call","id":)";
        append_text(out, call->id);
        out += R"(,"name":)";
        append_text(out, call->name);
        out += R"(,"input":)";
        // The input is always an object toward the page.
        if (call->input.is_object()) {
            mcp_protocol::append_compact(out, call->input);
        } else {
            out += "{}";
        }
        out += '}';
    } else {
        // Relies on EditorCancel being the only alternative besides EditorCall. A further message
        // kind needs its own branch before this one, or std::get throws std::bad_variant_access.
        const auto& cancel = std::get<EditorCancel>(message);
        out += R"({"type":"cancel","id":)";
        append_text(out, cancel.id);
        out += '}';
    }
    return out;
}

// ---- reading the reply ------------------------------------------------------

ReadResult<EditorReply> parse_editor_reply_arg(const json& args) {
    // The is_object test comes first in both conditions because find works only on objects. The
    // true in the ReadError is set just for a missing argument, here and in parse_tools_arg, which
    // tells it apart from an argument that is present but malformed.
    auto it = args.is_object() ? args.find("result") : args.end();
    if (!args.is_object() || it == args.end()) {
        return ReadError{"missing required key result", true};
    }
    if (it->is_object()) return decode_editor_reply(*it);
    if (it->is_array()) return decode_editor_reply_seq(*it);
    return invalid_type(*it, "struct EditorReply");
}

ReadResult<EditorReply> parse_editor_reply_arg(json&& args) {
    // The data is never checked, so it can be taken out before the rest is read.
    json data;
    // Moving leaves a null in place of the data, so the read below copies a null instead of a
    // possibly large value. The array case asks for exactly four elements because other lengths
    // are refused later anyway, and index 1 is where decode_editor_reply_seq expects the data.
    if (auto it = args.is_object() ? args.find("result") : args.end(); it != args.end()) {
        if (it->is_object()) {
            if (auto field = it->find("data"); field != it->end()) data = std::move(*field);
        } else if (it->is_array() && it->size() == 4) {
            data = std::move((*it)[1]);
        }
    }
    // The cast names the const overload, which does all the checking. Its reply carries the null
    // left behind, so the real data is put back on success. On failure the data is dropped, and
    // the caller's args have already lost it.
    auto reply = parse_editor_reply_arg(static_cast<const json&>(args));
    if (reply) reply.value().data = std::move(data);
    return reply;
}

// Only "ok" is required. Absent "data", "content" or "error" leave the member at its default, and
// unknown keys are ignored. A null "content" is not the same as an absent one: it fails as an
// invalid type.
ReadResult<EditorReply> decode_editor_reply(const json& value) {
    if (!value.is_object()) return invalid_type(value, "struct EditorReply");
    EditorReply reply;
    auto ok = value.find("ok");
    if (ok == value.end()) return missing_field("ok");
    auto ok_value = read_ok(*ok);
    if (!ok_value) return ok_value.error();
    reply.ok = ok_value.value();
    if (auto data = value.find("data"); data != value.end()) reply.data = *data;
    if (auto content = value.find("content"); content != value.end()) {
        auto images = read_content(*content);
        if (!images) return images.error();
        reply.content = *std::move(images);
    }
    if (auto error = value.find("error"); error != value.end()) reply.error = read_error(*error);
    return reply;
}

ReadResult<EditorReply> decode_editor_reply_seq(const json& value) {
    if (!value.is_array()) return invalid_type(value, "struct EditorReply");
    // All four positions must be present, in the order ok, data, content, error; a reply without
    // an error needs null in the last place. This is stricter than the tool records, where a short
    // array is accepted. Five elements give: invalid length 5, expected fewer elements in array.
    if (value.size() < 4) return invalid_length(value.size(), "4 elements");
    if (value.size() > 4) return invalid_length(value.size(), "fewer elements in array");
    EditorReply reply;
    auto ok_value = read_ok(value[0]);
    if (!ok_value) return ok_value.error();
    reply.ok = ok_value.value();
    reply.data = value[1];
    auto images = read_content(value[2]);
    if (!images) return images.error();
    reply.content = *std::move(images);
    reply.error = read_error(value[3]);
    return reply;
}

ReadResult<PreviewImage> decode_preview_image(const json& value) {
    PreviewImage image;
    // The type of "mimeType" is checked before "data" is looked up, so {"mimeType":1} reports the
    // wrong type and not the missing field. Both texts are taken as they come; which image types
    // may pass is decided when the result is built.
    if (value.is_object()) {
        auto mime = value.find("mimeType");
        if (mime == value.end()) return missing_field("mimeType");
        auto mime_text = read_text(*mime);
        if (!mime_text) return mime_text.error();
        auto data = value.find("data");
        if (data == value.end()) return missing_field("data");
        auto data_text = read_text(*data);
        if (!data_text) return data_text.error();
        image.mime_type = *std::move(mime_text);
        image.data = *std::move(data_text);
        return image;
    }
    if (value.is_array()) {
        if (value.size() < 2) return invalid_length(value.size(), "2 elements");
        if (value.size() > 2) return invalid_length(value.size(), "fewer elements in array");
        auto mime_text = read_text(value[0]);
        if (!mime_text) return mime_text.error();
        auto data_text = read_text(value[1]);
        if (!data_text) return data_text.error();
        image.mime_type = *std::move(mime_text);
        image.data = *std::move(data_text);
        return image;
    }
    return invalid_type(value, "struct PreviewImage");
}

// ---- reading tool descriptors -------------------------------------------------

ReadResult<ToolDescriptor> read_tool_descriptor(const json& value) {
    constexpr std::size_t count = std::size(kToolFields);
    // This check must come before the RecordView is made, which can only look into objects and
    // arrays. The smallest array that passes is like ["t", null, null, {}].
    if (!value.is_object() && !value.is_array()) return invalid_type(value, "struct Tool");
    if (value.is_array() && value.size() > count) {
        return invalid_length(value.size(), "at most 8 elements");
    }
    RecordView record(value, kToolFields, count);
    ToolDescriptor tool;

    const json* name = record["name"];
    // Only an absent name is reported as missing. A null name reaches read_text and fails as an
    // invalid type.
    if (name == nullptr) return missing_field("name");
    auto name_text = read_text(*name);
    if (!name_text) return name_text.error();
    tool.name = *std::move(name_text);

    auto title = read_optional_text(record["title"]);
    if (!title) return title.error();
    tool.title = *std::move(title);

    auto description = read_optional_text(record["description"]);
    if (!description) return description.error();
    tool.description = *std::move(description);

    const json* input_schema = record["inputSchema"];
    if (input_schema == nullptr) return missing_field("inputSchema");
    // The schema must be an object, but its contents are not examined here.
    if (!input_schema->is_object()) return invalid_type(*input_schema, "a map");
    tool.input_schema = *input_schema;

    auto output_schema = read_optional_object(record["outputSchema"]);
    if (!output_schema) return output_schema.error();
    tool.output_schema = *std::move(output_schema);

    auto annotations = read_annotations(record["annotations"]);
    if (!annotations) return annotations.error();
    tool.annotations = *std::move(annotations);

    auto icons = read_optional_icons(record["icons"]);
    if (!icons) return icons.error();
    tool.icons = *std::move(icons);

    auto meta = read_optional_object(record["_meta"]);
    if (!meta) return meta.error();
    tool.meta = *std::move(meta);
    return tool;
}

// One bad descriptor rejects the whole list, so the caller gets all the tools or none. An empty
// array gives an empty list, and repeated names are kept.
ReadResult<std::vector<ToolDescriptor>> read_tool_descriptors(const json& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<ToolDescriptor> tools;
    tools.reserve(value.size());
    for (const json& element : value) {
        auto tool = read_tool_descriptor(element);
        if (!tool) return tool.error();
        tools.push_back(*std::move(tool));
    }
    return tools;
}

ReadResult<std::vector<ToolDescriptor>> parse_tools_arg(const json& args) {
    auto it = args.is_object() ? args.find("tools") : args.end();
    if (!args.is_object() || it == args.end()) {
        return ReadError{"missing required key tools", true};
    }
    return read_tool_descriptors(*it);
}

// Writes the object form even for a tool that was read from an array. Unset optionals get no key,
// so a title read as null is left out, not written as null. Annotations that were present but
// empty still come out as {}.
json tool_descriptor_to_json(const ToolDescriptor& tool) {
    json out = json::object();
    out["name"] = tool.name;
    if (tool.title) out["title"] = *tool.title;
    if (tool.description) out["description"] = *tool.description;
    out["inputSchema"] = tool.input_schema;
    if (tool.output_schema) out["outputSchema"] = *tool.output_schema;
    if (tool.annotations) {
        const ToolAnnotations& a = *tool.annotations;
        json annotations = json::object();
        if (a.title) annotations["title"] = *a.title;
        if (a.read_only_hint) annotations["readOnlyHint"] = *a.read_only_hint;
        if (a.destructive_hint) annotations["destructiveHint"] = *a.destructive_hint;
        if (a.idempotent_hint) annotations["idempotentHint"] = *a.idempotent_hint;
        if (a.open_world_hint) annotations["openWorldHint"] = *a.open_world_hint;
        out["annotations"] = std::move(annotations);
    }
    if (tool.icons) out["icons"] = *tool.icons;
    if (tool.meta) out["_meta"] = *tool.meta;
    return out;
}

}  // namespace editor
