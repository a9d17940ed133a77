#pragma once
// The transport-independent MCP server engine of one conversation (a pipe or
// stdio connection, or one HTTP session). Messages go in one at a time, in
// arrival order, through `accept`, which settles at once everything that
// depends on order (the era, initialisation, cancellation of earlier
// requests) and gives an Exchange whose `answer()` produces the response.
//
// Stream transports run each request's answer() in a task of its own and
// write answers in whatever order they finish; the HTTP transport awaits the
// answer of the message a POST carried. A request cancelled by the client's
// notifications/cancelled (or by Exchange::cancel, e.g. when an HTTP client
// goes away) has its handler's cancellation token fired and gets no answer.
//
// Era rules: the first initialize makes the conversation legacy; the first
// request carrying params._meta["io.modelcontextprotocol/protocolVersion"]
// (or server/discover) makes it modern (2026-07-28). Until then requests are
// served with legacy rules without fixing the era (lenient, like the
// reference SDK: ping and the tools requests work before initialize). A
// request that carries the modern version is modern whatever its method, so
// an initialize that carries it is -32601 like any removed method.
// Legacy: initialize negotiates the revision, ping answers {}, server/discover
// and every other unknown method are -32601 with the method name. Modern:
// every request must carry its protocol version and client capabilities in
// _meta (-32602 when missing, -32022 for another version), results carry
// resultType "complete" and the serverInfo _meta, list results ttlMs and
// cacheScope; initialize and ping are -32601.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "mcp_protocol/handler.hpp"
#include "mcp_protocol/jsonrpc.hpp"
#include "mcp_protocol/protocol.hpp"

namespace mcp_protocol {

namespace detail {
struct SessionCore;
struct ExchangeState;
}  // namespace detail

// One incoming message being answered. Movable; answer() holds what it needs,
// so the Exchange itself may be dropped once answer() has been called.
class Exchange {
public:
    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    MessageKind kind() const;  // a rejected message reads as a request
    bool is_request() const;
    const Json& id() const;  // null unless a request
    const std::string& method() const;
    // True when the answer is already known and answer() will not suspend
    // (notifications, responses, rejected messages, the library's own answers).
    bool is_immediate() const;
    // True when the work ends by itself, soon, once cancelled (tools/call);
    // other work has to be dropped to stop it.
    bool watches_cancel() const;
    // True when the answer is ready as encoded text (see answer_text).
    bool is_encoded() const;

    // The response to send, or nullopt when none is due. Await at most once
    // (either this or answer_text).
    boost::asio::awaitable<std::optional<Json>> answer();
    // The same as compact JSON text; an answer that is ready as text (a
    // handler's ready tool list) is not built again.
    boost::asio::awaitable<std::optional<std::string>> answer_text();
    // Cancels a request as notifications/cancelled does. Safe from any thread.
    void cancel();

private:
    friend class ServerSession;
    // A response built as a value, or written as text.
    using Response = std::variant<Json, std::string>;
    static boost::asio::awaitable<std::optional<Response>> respond(std::shared_ptr<detail::ExchangeState> state,
                                                                   bool as_text);
    static boost::asio::awaitable<std::optional<Json>> answer_of(std::shared_ptr<detail::ExchangeState> state);
    static boost::asio::awaitable<std::optional<std::string>> answer_text_of(
        std::shared_ptr<detail::ExchangeState> state);
    explicit Exchange(std::shared_ptr<detail::ExchangeState> state);
    std::shared_ptr<detail::ExchangeState> state_;
};

// The modern metadata checks on a request's params: -32602 when the protocol
// version or the client capabilities are missing, -32022 for another
// version; nullopt when they pass.
std::optional<RpcError> check_modern_meta(const Json& params);

class ServerSession {
public:
    explicit ServerSession(std::shared_ptr<Handler> handler);
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;
    ~ServerSession();

    // Takes the next message. Thread-safe, but the caller keeps arrival order.
    Exchange accept(const Json& message);
    // The same, taking the message's tree over instead of copying it.
    Exchange accept(Json&& message);
    // Decodes a text first: invalid JSON answers -32700 (id null).
    Exchange accept_text(std::string_view text);

    Era era() const;
    InitState init_state() const;
    // The negotiated legacy revision, or "2026-07-28" for a modern
    // conversation; empty before either.
    std::string protocol_version() const;

    // Cancels the request with this id as notifications/cancelled does.
    void cancel_request(const Json& id);
    // Cancels every request still running (at the end of the conversation).
    void cancel_all();

    Handler& handler() const;

private:
    Exchange accept_decoded(std::variant<Message, Rejected> decoded);
    std::shared_ptr<detail::SessionCore> core_;
};

}  // namespace mcp_protocol
