#pragma once
// JSON-RPC 2.0 messages as MCP uses them: requests, notifications and
// responses, one JSON object each. Request ids are strings or integers and are
// kept exactly as received (the JSON value itself is echoed back).
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace mcp_protocol {

using Json = nlohmann::json;

namespace rpc_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
// MCP's own range (2026-07-28).
inline constexpr int header_mismatch = -32020;
inline constexpr int missing_required_client_capability = -32021;
inline constexpr int unsupported_protocol_version = -32022;
}  // namespace rpc_code

struct RpcError {
    int code = rpc_code::internal_error;
    std::string message;
    std::optional<Json> data;

    // {"code", "message"[, "data"]}
    Json to_json() const;
};

enum class MessageKind { request, notification, response };

struct Message {
    MessageKind kind = MessageKind::notification;
    Json id;                     // requests and responses; null otherwise
    std::string method;          // requests and notifications
    std::optional<Json> params;  // as sent (any JSON value); absent when not sent
};

// A message that cannot be served, with the error response it gets (the id is
// null when it could not be read).
struct Rejected {
    Json response;
};

// Reads one message: invalid JSON is -32700 with id null; JSON that is not a
// JSON-RPC 2.0 request, notification or response object is -32600 (with the
// request's id when it has a usable one).
std::variant<Message, Rejected> decode_message(std::string_view text);
std::variant<Message, Rejected> decode_message(const Json& value);
// The same, taking the value's params rather than copying them.
std::variant<Message, Rejected> decode_message(Json&& value);

// True for a string or an integer (what an id may be).
bool is_valid_id(const Json& id);

Json result_response(const Json& id, Json result);
Json error_response(const Json& id, const RpcError& error);
Json notification(std::string_view method, std::optional<Json> params = std::nullopt);

// Compact JSON (no spaces, no line breaks); invalid UTF-8 is replaced rather
// than failing the whole message.
std::string encode_compact(const Json& message);

}  // namespace mcp_protocol
