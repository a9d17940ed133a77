#pragma once
// The page-facing script and the message format between it and native code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace desktop::detail {

inline constexpr const char* kBridgeHandlerName = "__kt_bridge";

// The script injected at document start into the app's own pages. It defines
// window.__KINETROPE__ {invoke, createChannel} only when the page's protocol is
// `scheme`: (native code decides locality again for every request). With
// `trace_stages` it also defines trace(id, stage), whose page-clock stamps
// ride on the next command as its "trace" member.
std::string bridge_script(std::string_view scheme, bool trace_stages = false);

// A page request: {"cmd": "<name>", "args": {...}}. nullopt: malformed.
// A tracing page's stamps ride along as "trace" (null when absent).
struct BridgeRequest {
    std::string command;
    nlohmann::json args;
    nlohmann::json trace;
};
std::optional<BridgeRequest> parse_bridge_request(std::string_view text);

// The reply text the script turns into a settled promise.
std::string bridge_answer(bool ok, const nlohmann::json& value);
// The same for a value already written as one JSON text (kept as it is).
std::string bridge_answer_text(bool ok, std::string_view value_json_text);

// JS that hands message `index` of page channel `id` to the page.
std::string channel_delivery_script(std::uint64_t id, std::uint64_t index, std::string_view json_text);

// Compact JSON that never throws on ill-formed UTF-8 (replaced instead).
std::string to_json_text(const nlohmann::json& value);

}  // namespace desktop::detail
