#pragma once
// The header rules of the streamable HTTP transport, free of sockets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp_protocol::http::detail {

inline constexpr std::string_view kModernRevision = "2026-07-28";
inline constexpr std::string_view kProtocolVersionMetaKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr int kHeaderMismatch = -32020;

bool is_legacy_revision(std::string_view version);

// The host part of a Host header value ("[::1]:80" -> "::1", "a:1" -> "a").
std::string host_name_of(std::string_view host_header);
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed);

// Whether a comma-separated Accept value names `media_type` (parameters and
// letter case ignored; "*/*" does not count, as the standard clients send both).
bool accepts(std::string_view accept, std::string_view media_type);
bool is_json_content_type(std::string_view content_type);

// "=?base64?<b64>?=" decoded; any other value unchanged; nullopt when the
// sentinel's content is not valid base64.
std::optional<std::string> decode_header_value(std::string_view value);

// The protocol version a request's params._meta names, if it names one.
std::optional<std::string> meta_protocol_version(const nlohmann::json& message);

struct HeaderValues {
    std::optional<std::string> protocol_version;  // MCP-Protocol-Version
    std::optional<std::string> method;            // Mcp-Method
    std::optional<std::string> name;              // Mcp-Name
};

// The modern revision's header checks against the body of one request; the
// message of the -32020 error when one fails.
std::optional<std::string> modern_header_mismatch(const HeaderValues& headers, const nlohmann::json& request);

}  // namespace mcp_protocol::http::detail
