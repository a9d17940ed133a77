#pragma once
// How the outcome of one forwarded tool call becomes an MCP CallToolResult.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "editor/messages.hpp"

namespace editor {

// The tool error sentences agents see.
inline constexpr std::string_view kEditorStillOpening = "The desktop editor is still opening.";
inline constexpr std::string_view kToolNotProvided = "The editor does not provide this tool.";
inline constexpr std::string_view kEditorDisconnected = "The desktop editor disconnected.";
inline constexpr std::string_view kCallNotConfirmed =
    "The editor did not confirm the tool call. Read get_editor_state before retrying.";
inline constexpr std::string_view kCallCancelled = "The tool call was cancelled.";
inline constexpr std::string_view kImagesOnlyForPreview =
    "MCP only returns images for preview capture. Export files from the editor.";
inline constexpr std::string_view kEditorCouldNotFinish = "The editor could not finish the operation.";

// True exactly for the tool "preview" with input "action" equal to the text "capture".
bool is_preview_capture(std::string_view tool_name, const nlohmann::json& input);

// {content: [{type: "text", text: sentence}], isError: true}
nlohmann::json tool_error_result(std::string_view sentence);

// The page's reply as a CallToolResult; images pass only for a preview capture
// with exactly one PNG or JPEG image.
nlohmann::json editor_reply_result(EditorReply reply, bool preview_capture);

// The same two results as their compact JSON text (byte for byte
// compact_json of the values above), written without building the value, so
// a large reply's data is written out once.
std::string tool_error_result_text(std::string_view sentence);
std::string editor_reply_result_text(EditorReply reply, bool preview_capture);

}  // namespace editor
