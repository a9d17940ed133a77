/*
 * Turns a status value into one compact JSON object; the order of the assignments is the order of
 * the keys in the output.
 */
#include "mcp/status.hpp"

#include <nlohmann/json.hpp>

#include "platform/text.hpp"

namespace mcp {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

platform::Result<std::string> encode_mcp_status(const McpStatus& status) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["running"] = status.running;
    out["url"] = status.url;
    if (status.command) {
        const std::string& native = status.command->native();
        // Checked here because the replacing dump below would otherwise substitute characters and
        // hand out a path that names a different file.
        if (!platform::is_valid_utf8(native)) return platform::OsError{0, std::string(kInvalidPathText)};
        out["command"] = native;
    } else {
        out["command"] = nullptr;
    }
    out["token"] = optional_text(status.token);
    out["error"] = optional_text(status.error);
    // OS messages are valid text; replacing guards against a locale that is not.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mcp
