/*
 * Builds JSON-RPC 2.0 messages and sorts incoming ones into a Message or a Rejected that already
 * holds its error response. The text and const overloads of decode_message both end in the rvalue
 * one, so the structural checks exist once. Malformed input is reported through the returned
 * variant and not by an exception.
 */
#include "mcp_protocol/jsonrpc.hpp"

#include "mcp_protocol/json_text.hpp"

namespace mcp_protocol {

Json RpcError::to_json() const {
    Json error = {{"code", code}, {"message", message}};
    if (data) error["data"] = *data;
    return error;
}

// A number written as 1.0 is floating point and fails here, as do null and booleans.
bool is_valid_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

Json result_response(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_response(const Json& id, const RpcError& error) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.to_json()}};
}

Json notification(std::string_view method, std::optional<Json> params) {
    Json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (params) message["params"] = std::move(*params);
    return message;
}

std::string encode_compact(const Json& message) {
    std::string text;
    append_compact(text, message);
    return text;
}

namespace {

// Echoes the id only when it is a valid one; otherwise the error carries a null id.
Rejected invalid_request(const Json& id, std::string message) {
    return Rejected{error_response(is_valid_id(id) ? id : Json(nullptr),
                                   RpcError{rpc_code::invalid_request, std::move(message), std::nullopt})};
}

}  // namespace

// Works on a copy because decoding moves params out of the tree it is given.
std::variant<Message, Rejected> decode_message(const Json& value) {
    Json own = value;
    return decode_message(std::move(own));
}

std::variant<Message, Rejected> decode_message(Json&& value) {
    if (!value.is_object()) return invalid_request(nullptr, "Invalid Request: not a JSON-RPC object");
    // Taken early so that later rejections can echo it. A missing id and an explicit null look the
    // same here, which is why the code below asks contains("id") again.
    const Json id = value.contains("id") ? value["id"] : Json(nullptr);
    auto version = value.find("jsonrpc");
    if (version == value.end() || *version != "2.0") {
        return invalid_request(id, "Invalid Request: jsonrpc must be \"2.0\"");
    }
    Message message;
    auto method = value.find("method");
    // The presence of method decides: a message that also has a result or error is still read as a
    // request or notification.
    if (method != value.end()) {
        if (!method->is_string()) return invalid_request(id, "Invalid Request: method must be a string");
        message.method = method->get<std::string>();
        if (auto params = value.find("params"); params != value.end()) message.params = std::move(*params);
        // An explicit null id is rejected here and does not turn the message into a notification.
        if (value.contains("id")) {
            if (!is_valid_id(id)) return invalid_request(nullptr, "Invalid Request: id must be a string or an integer");
            message.kind = MessageKind::request;
            message.id = id;
        } else {
            message.kind = MessageKind::notification;
        }
        return message;
    }
    const bool has_result = value.contains("result");
    const bool has_error = value.contains("error");
    // Exactly one of result and error must be present. Null is accepted as an id here, unlike in
    // requests, because an error about an unreadable request has no id to name. The payload itself
    // is not carried into the Message.
    if (has_result != has_error && value.contains("id") && (is_valid_id(id) || id.is_null())) {
        message.kind = MessageKind::response;
        message.id = id;
        return message;
    }
    return invalid_request(id, "Invalid Request: not a request, notification or response");
}

std::variant<Message, Rejected> decode_message(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return Rejected{error_response(nullptr, RpcError{rpc_code::parse_error, "Parse error", std::nullopt})};
    }
    return decode_message(std::move(value));
}

}  // namespace mcp_protocol
