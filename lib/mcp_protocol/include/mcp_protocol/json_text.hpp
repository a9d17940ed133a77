#pragma once
// Compact JSON text, byte for byte what nlohmann's dump(-1, ' ', false,
// replace) writes, appended to a string: keys in the object's own order,
// non-ASCII written as UTF-8, invalid UTF-8 replaced. Strings are copied in
// runs of plain bytes rather than one character at a time, so a large text
// result costs little more than a copy.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mcp_protocol {

// `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// `value` as compact JSON.
void append_compact(std::string& out, const nlohmann::json& value);

}  // namespace mcp_protocol
