/*
 * Judges HTTP request headers: host, accepted and sent media types, and whether the protocol
 * headers agree with the JSON body. The functions work on text and parsed JSON alone and keep no
 * state. `modern_header_mismatch` ties them together: it decodes each header, fetches the matching
 * body value and returns the message of the first check that fails. There nullopt means the
 * headers pass, whereas in the decoding and lookup functions it means that no usable value was
 * found.
 */
#include "checks.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace mcp_protocol::http::detail {
namespace {

// Strips spaces and tabs, the optional whitespace HTTP allows around header values. The result is
// a view into the caller's text and must not outlive it.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// ASCII letter case only (header tokens are ASCII); no locale lookup per byte.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Without a semicolon `find` gives npos and the whole value is kept; "text/html; q=0.8" becomes
// "text/html".
std::string_view media_type_essence(std::string_view value) { return trim_ows(value.substr(0, value.find(';'))); }

std::optional<std::string> base64_decode(std::string_view text) {
    // Base64 turns three bytes into four characters, so unpadded text is refused here.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t length = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    if (!text.empty() && text.back() == '=') --length;
    // For "YQ==" the decoder reports 3 bytes; the two padding characters take off 2, leaving the
    // single byte "a".
    if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

// The body value that Mcp-Name must repeat, for the methods that have one.
std::optional<std::string> name_source(const nlohmann::json& request, bool& required) {
    // `required` lets the caller tell a method that needs no name from one whose name is missing
    // or not a string, since both return nullopt.
    required = false;
    // `value` throws when the request is not an object or its method is not a string, so the
    // caller must have ruled that out. An absent method reads as empty.
    const std::string method = request.value("method", "");
    const char* key = nullptr;
    if (method == "tools/call" || method == "prompts/get") key = "name";
    if (method == "resources/read") key = "uri";
    if (key == nullptr) return std::nullopt;
    required = true;
    const auto params = request.find("params");
    if (params == request.end() || !params->is_object()) return std::nullopt;
    const auto value = params->find(key);
    if (value == params->end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace

// Exact match against a fixed list; an unknown version is not legacy.
bool is_legacy_revision(std::string_view version) {
    return version == "2024-11-05" || version == "2025-03-26" || version == "2025-06-18" || version == "2025-11-25";
}

std::string host_name_of(std::string_view host) {
    host = trim_ows(host);
    // A bracketed IPv6 address has colons of its own, so it must be handled before the cut at the
    // first colon. An unclosed bracket returns the text whole.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::string(host);
        // In "[::1]:80" the bracket closes at index 4, so 3 characters are taken from index 1.
        return std::string(host.substr(1, close - 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

// The port is dropped from the header but the allowed entries are compared as they stand, so list
// them without port or brackets: "localhost" admits "LOCALHOST:8080". An empty list admits no
// host.
bool host_allowed(std::string_view host_header, const std::vector<std::string>& allowed) {
    const std::string name = host_name_of(host_header);
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return iequals(a, name); });
}

bool accepts(std::string_view accept, std::string_view media_type) {
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        // With no comma left, `substr` takes the rest of the value, so the last entry is tested
        // before the loop ends.
        if (iequals(media_type_essence(accept.substr(0, comma)), media_type)) return true;
        if (comma == std::string_view::npos) break;
        accept.remove_prefix(comma + 1);
    }
    return false;
}

bool is_json_content_type(std::string_view content_type) {
    return iequals(media_type_essence(content_type), "application/json");
}

std::optional<std::string> decode_header_value(std::string_view value) {
    constexpr std::string_view prefix = "=?base64?";
    constexpr std::string_view suffix = "?=";
    // The length test keeps prefix and suffix from sharing a character: "=?base64?=" has 10
    // characters, fewer than the 11 needed, and is returned unchanged. The prefix ignores letter
    // case.
    if (value.size() >= prefix.size() + suffix.size() && iequals(value.substr(0, prefix.size()), prefix) &&
        value.substr(value.size() - suffix.size()) == suffix) {
        return base64_decode(value.substr(prefix.size(), value.size() - prefix.size() - suffix.size()));
    }
    return std::string(value);
}

// A missing or wrongly typed step on the way down gives nullopt rather than an exception.
std::optional<std::string> meta_protocol_version(const nlohmann::json& message) {
    if (!message.is_object()) return std::nullopt;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return std::nullopt;
    const auto meta = params->find("_meta");
    if (meta == params->end() || !meta->is_object()) return std::nullopt;
    const auto version = meta->find(kProtocolVersionMetaKey);
    if (version == meta->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

std::optional<std::string> modern_header_mismatch(const HeaderValues& headers, const nlohmann::json& request) {
    const auto body_version = meta_protocol_version(request);
    if (!headers.protocol_version) return "Missing MCP-Protocol-Version header";
    const auto version = decode_header_value(*headers.protocol_version);
    if (!version) return "Invalid Base64 value in the MCP-Protocol-Version header";
    // A body that names no version fails too, even though the header is present.
    if (!body_version || *version != *body_version) {
        return "MCP-Protocol-Version header does not match the request's protocol version";
    }
    if (!headers.method) return "Missing Mcp-Method header";
    const auto method = decode_header_value(*headers.method);
    if (!method) return "Invalid Base64 value in the Mcp-Method header";
    // Compared exactly, letter case included.
    if (*method != request.value("method", "")) return "Mcp-Method header does not match the request method";

    bool required = false;
    const auto name = name_source(request, required);
    // For methods without a name source, an Mcp-Name header is ignored if sent.
    if (!required) return std::nullopt;
    if (!headers.name) return "Missing Mcp-Name header";
    const auto given = decode_header_value(*headers.name);
    if (!given) return "Invalid Base64 value in the Mcp-Name header";
    // An absent or non-string name in the body counts as a mismatch, so no header value can pass
    // for it.
    if (!name || *given != *name) return "Mcp-Name header does not match the request";
    return std::nullopt;
}

}  // namespace mcp_protocol::http::detail
