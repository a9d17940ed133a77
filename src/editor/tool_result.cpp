/*
 * Builds the result an agent gets for a call, either as a JSON value or directly as text. Both
 * forms take the same decisions in the same order: a failed reply gives its error, images that are
 * not allowed give a fixed sentence, and otherwise the data goes out with its images. The two must
 * be changed together, since their output has to match.
 */
#include "editor/tool_result.hpp"

#include "mcp_protocol/json_text.hpp"

namespace editor {
namespace {

using nlohmann::json;

json text_item(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }

// No images is fine for any tool. The type is compared exactly, so "image/jpg" or "IMAGE/PNG" is
// refused.
bool images_allowed(const std::vector<PreviewImage>& images, bool preview_capture) {
    if (images.empty()) return true;
    if (!preview_capture || images.size() != 1) return false;
    const std::string& type = images.front().mime_type;
    return type == "image/png" || type == "image/jpeg";
}

}  // namespace

bool is_preview_capture(std::string_view tool_name, const json& input) {
    if (tool_name != "preview" || !input.is_object()) return false;
    auto action = input.find("action");
    // The is_string test must come first, because get_ref throws on a value of another type.
    return action != input.end() && action->is_string() && action->get_ref<const std::string&>() == "capture";
}

namespace {

// {"content":[{"text":<text>,"type":"text"}  (the keys in the library's order)
void open_with_text_item(std::string& out, std::string_view text) {
    // Leaves the content array open so that images can follow; the caller must close it.
    out += R"({"content":[{"text":)";
    mcp_protocol::append_json_string(out, text);
    out += R"(,"type":"text"})";
}

}  // namespace

std::string tool_error_result_text(std::string_view sentence) {
    std::string out;
    open_with_text_item(out, sentence);
    out += R"(],"isError":true})";
    return out;
}

std::string editor_reply_result_text(EditorReply reply, bool preview_capture) {
    if (!reply.ok) {
        json error = reply.error ? std::move(*reply.error) : json{{"message", std::string(kEditorCouldNotFinish)}};
        std::string out;
        open_with_text_item(out, compact_json(error));
        out += R"(],"isError":true})";
        return out;
    }
    if (!images_allowed(reply.content, preview_capture)) return tool_error_result_text(kImagesOnlyForPreview);
    const std::string data = compact_json(reply.data);
    std::string out;
    // The data appears up to twice, as escaped text and as structured content. Image data is not
    // counted, so the string may still grow.
    out.reserve(2 * data.size() + 128);
    open_with_text_item(out, data);
    for (const PreviewImage& image : reply.content) {
        // Keys stand in alphabetical order, as nlohmann::json sorts them.
        out += R"(,{"data":)";
        mcp_protocol::append_json_string(out, image.data);
        out += R"(,"mimeType":)";
        mcp_protocol::append_json_string(out, image.mime_type);
        out += R"(,"type":"image"})";
    }
    out += R"(],"isError":false)";
    // Data {"n":1} appears both as text and here; an array, number or null appears as text only.
    if (reply.data.is_object()) {
        out += R"(,"structuredContent":)";
        out += data;
    }
    out += '}';
    return out;
}

json tool_error_result(std::string_view sentence) {
    return json{{"content", json::array({text_item(std::string(sentence))})}, {"isError", true}};
}

json editor_reply_result(EditorReply reply, bool preview_capture) {
    if (!reply.ok) {
        json error = reply.error ? std::move(*reply.error) : json{{"message", std::string(kEditorCouldNotFinish)}};
        return json{{"content", json::array({text_item(compact_json(error))})}, {"isError", true}};
    }
    if (!images_allowed(reply.content, preview_capture)) {
        return tool_error_result(kImagesOnlyForPreview);
    }
    json content = json::array({text_item(compact_json(reply.data))});
    for (PreviewImage& image : reply.content) {
        content.push_back(
            json{{"type", "image"}, {"data", std::move(image.data)}, {"mimeType", std::move(image.mime_type)}});
    }
    json result{{"content", std::move(content)}, {"isError", false}};
    // The move must come after compact_json has read the data for the text item.
    if (reply.data.is_object()) result["structuredContent"] = std::move(reply.data);
    return result;
}

}  // namespace editor
