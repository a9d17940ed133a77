#include "mcp_protocol/http/streamable_http.hpp"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>
#include <unordered_map>

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "checks.hpp"
#include "mcp_protocol/batch.hpp"
#include "mcp_protocol/session.hpp"

namespace mcp_protocol::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";

std::optional<std::string> header(const RequestParser& parser, std::string_view name) {
    const auto& fields = parser.get();
    const auto found = fields.find(name);
    if (found == fields.end()) return std::nullopt;
    return std::string(found->value());
}

// Modern by the version in its _meta, or by a version header that names the
// modern revision (a body without the _meta version is then refused as a
// modern request, not served as a legacy one).
bool is_modern_request(const RequestParser& parser, const Json& message) {
    if (detail::meta_protocol_version(message)) return true;
    const auto version = header(parser, kVersionHeader);
    if (!version) return false;
    const auto decoded = detail::decode_header_value(*version);
    return decoded && *decoded == kModernRevision;
}

// A fresh session id: 32 hex digits from the OS random source. (Not
// OpenSSL's generator: its per-thread state on the run time's long-lived
// threads is never released.)
std::string new_session_id() {
    std::random_device os_random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = os_random();
        for (int i = 0; i < 8; ++i, bits >>= 4) id.push_back(kDigits[bits & 0x0F]);
    }
    return id;
}

bhttp::response<bhttp::string_body> json_response(bhttp::status status, const Json& body) {
    bhttp::response<bhttp::string_body> response{status, 11};
    response.set(bhttp::field::content_type, "application/json");
    response.body() = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

bhttp::response<bhttp::string_body> text_response(bhttp::status status, std::string body) {
    bhttp::response<bhttp::string_body> response{status, 11};
    response.set(bhttp::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

bhttp::response<bhttp::string_body> error_response(bhttp::status status, int code, std::string_view message) {
    OrderedJson body = OrderedJson::object();
    body["jsonrpc"] = "2.0";
    body["id"] = nullptr;
    body["error"] = OrderedJson{{"code", code}, {"message", message}};
    bhttp::response<bhttp::string_body> response{status, 11};
    response.set(bhttp::field::content_type, "application/json");
    response.body() = body.dump();
    return response;
}

bhttp::response<bhttp::string_body> empty_response(bhttp::status status) {
    return bhttp::response<bhttp::string_body>{status, 11};
}

bool has_method(const Json& m) { return m.is_object() && m.contains("method") && m["method"].is_string(); }
bool is_request(const Json& m) { return has_method(m) && m.contains("id"); }
bool is_notification(const Json& m) { return has_method(m) && !m.contains("id"); }
bool is_response(const Json& m) {
    return m.is_object() && !m.contains("method") && m.contains("id") && (m.contains("result") || m.contains("error"));
}

// HTTP status for a modern-era error produced before or by dispatch.
bhttp::status status_for_modern_error(const Json& response) {
    const auto error = response.find("error");
    if (error == response.end() || !error->is_object()) return bhttp::status::ok;
    switch (error->value("code", 0)) {
        case -32700:
        case -32600:
        case -32020:
        case -32021:
        case -32022:
            return bhttp::status::bad_request;
        case -32601:
            return bhttp::status::not_found;
        default:
            return bhttp::status::ok;
    }
}

// Whether the peer has closed the connection (or it failed), as a
// non-blocking peek sees it after a read-readiness wake-up. Such a wake-up
// can be stale (the edge of the request's own bytes, already read), so only
// the end of the stream or an error counts; pipelined data is not a close.
enum class PeerState { open, pipelined, closed };

PeerState peek_peer(Stream& stream) {
    char probe;
    const auto n = ::recv(stream.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return PeerState::closed;  // end of stream
    if (n > 0) return PeerState::pipelined;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return PeerState::open;
    return PeerState::closed;
}

// Completes when the peer closes the connection (or it fails); never on
// pipelined data, where it just waits to be cancelled.
asio::awaitable<void> peer_closed(Stream& stream) {
    auto& socket = stream.socket();
    for (;;) {
        auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, kTuple);
        if (ec) {
            if (ec != asio::error::operation_aborted) co_return;
            break;
        }
        const PeerState state = peek_peer(stream);
        if (state == PeerState::closed) co_return;
        if (state == PeerState::pipelined) break;
    }
    asio::steady_timer forever(co_await asio::this_coro::executor, Clock::time_point::max());
    co_await forever.async_wait(kTuple);
}

// While a request waits for its answer: a plain read-wait on the socket whose
// handler, when the peer has hung up, cancels the request the way the
// client's own cancel would. It runs on the connection's executor, as does
// the request, and does nothing once stopped.
class HangUpWatch {
public:
    HangUpWatch(Stream& stream, Exchange& exchange) : state_(std::make_shared<State>(stream, exchange)) {
        arm(state_);
    }
    ~HangUpWatch() { stop(); }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    // True when the peer hung up while the request waited.
    bool fired() const { return state_->fired; }

    void stop() {
        if (!state_->active) return;
        state_->active = false;
        beast::error_code ignored;
        state_->stream.socket().cancel(ignored);
    }

private:
    struct State {
        State(Stream& s, Exchange& e) : stream(s), exchange(e) {}
        Stream& stream;
        Exchange& exchange;
        bool active = true;
        bool fired = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->stream.socket().async_wait(asio::ip::tcp::socket::wait_read, [state](beast::error_code ec) {
            if (!state->active || ec == asio::error::operation_aborted) return;
            const PeerState peer = ec ? PeerState::closed : peek_peer(state->stream);
            if (peer == PeerState::open) return arm(state);
            state->active = false;
            if (peer == PeerState::pipelined) return;
            state->fired = true;
            state->exchange.cancel();
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace

asio::awaitable<bool> write_response(Stream& stream, bhttp::response<bhttp::string_body>& response,
                                     std::chrono::milliseconds write_idle) {
    bhttp::response_serializer<bhttp::string_body> serializer{response};
    while (!serializer.is_done()) {
        stream.expires_after(write_idle);
        auto [ec, n] = co_await bhttp::async_write_some(stream, serializer, kTuple);
        if (ec) co_return false;
    }
    co_return true;
}

struct Session {
    std::string id;
    std::shared_ptr<ServerSession> engine;
    rt::CancellationToken closed;  // cancelled when the session ends
    // Guarded by Impl::lock.
    Clock::time_point last_activity = Clock::now();
    bool initialized = false;
    int busy = 0;
    bool stream_open = false;
};

struct StreamableHttpService::Impl : std::enable_shared_from_this<Impl> {
    HandlerFactory factory;
    SessionSettings sessions;
    TransportSettings settings;
    mutable std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<Session>> table;

    std::shared_ptr<Session> find(const std::string& id) {
        std::lock_guard guard(lock);
        const auto found = table.find(id);
        if (found == table.end()) return nullptr;
        return found->second;
    }

    void close(const std::shared_ptr<Session>& session) {
        {
            std::lock_guard guard(lock);
            const auto found = table.find(session->id);
            if (found != table.end() && found->second == session) table.erase(found);
        }
        session->closed.cancel();
        session->engine->cancel_all();
    }

    void close_all() {
        std::unordered_map<std::string, std::shared_ptr<Session>> all;
        {
            std::lock_guard guard(lock);
            all.swap(table);
        }
        for (auto& [id, session] : all) {
            session->closed.cancel();
            session->engine->cancel_all();
        }
    }

    void touch(Session& session, int busy_delta) {
        std::lock_guard guard(lock);
        session.busy += busy_delta;
        session.last_activity = Clock::now();
    }

    // Closes the session once it has seen no activity for the idle time-out
    // (a request in progress counts as activity).
    static asio::awaitable<void> watch(std::weak_ptr<Impl> weak, std::shared_ptr<Session> session) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            auto self = weak.lock();
            if (!self) co_return;
            Clock::time_point deadline;
            bool expired = false;
            {
                std::lock_guard guard(self->lock);
                if (session->busy > 0) session->last_activity = Clock::now();
                deadline = session->last_activity + self->sessions.idle_timeout;
                expired = Clock::now() >= deadline;
            }
            if (expired) {
                self->close(session);
                co_return;
            }
            self.reset();
            timer.expires_at(deadline);
            auto outcome = co_await (timer.async_wait(asio::use_awaitable) || session->closed.cancelled());
            if (outcome.index() == 1) co_return;
        }
    }

    // Answers after the response is written: whether the connection stays open.
    asio::awaitable<bool> write(Stream& stream, bhttp::response<bhttp::string_body>& response,
                                const RequestParser& parser, bool keep_alive = true) {
        response.version(parser.get().version());
        response.keep_alive(keep_alive && parser.get().keep_alive());
        response.prepare_payload();
        const bool written = co_await write_response(stream, response, settings.write_idle);
        co_return written && response.keep_alive();
    }

    asio::awaitable<bool> serve(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
        if (!parser.is_done()) {
            const auto length = parser.content_length();
            if (length && *length > settings.body_limit) co_return co_await refuse_too_large(stream, parser);
            parser.body_limit(settings.body_limit);  // counts chunked bodies as they come
            auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
            if (ec == bhttp::error::body_limit) co_return co_await refuse_too_large(stream, parser);
            if (ec) co_return false;
        }
        const auto host = header(parser, "Host");
        if (!host || !detail::host_allowed(*host, settings.allowed_hosts)) {
            auto r = error_response(bhttp::status::forbidden, -32000, "Forbidden: Host header is not allowed");
            co_return co_await write(stream, r, parser);
        }
        if (!settings.allowed_origins.empty()) {
            const auto origin = header(parser, "Origin");
            if (origin && std::find(settings.allowed_origins.begin(), settings.allowed_origins.end(), *origin) ==
                              settings.allowed_origins.end()) {
                auto r = error_response(bhttp::status::forbidden, -32000, "Forbidden: Origin is not allowed");
                co_return co_await write(stream, r, parser);
            }
        }
        switch (parser.get().method()) {
            case bhttp::verb::post:
                co_return co_await post(stream, parser);
            case bhttp::verb::get:
                co_return co_await get(stream, parser);
            case bhttp::verb::delete_:
                co_return co_await remove(stream, parser);
            default: {
                auto r = error_response(bhttp::status::method_not_allowed, -32000, "Method Not Allowed");
                r.set(bhttp::field::allow, "GET, POST, DELETE");
                co_return co_await write(stream, r, parser);
            }
        }
    }

    asio::awaitable<bool> refuse_too_large(Stream& stream, const RequestParser& parser) {
        bhttp::response<bhttp::string_body> r{bhttp::status::payload_too_large, 11};
        r.set(bhttp::field::content_type, "text/plain; charset=utf-8");
        r.body() = "Payload Too Large: request body exceeds " + std::to_string(settings.body_limit) + " bytes";
        // The body stays unread: the connection ends after this answer.
        co_await write(stream, r, parser, false);
        co_return false;
    }

    asio::awaitable<bool> post(Stream& stream, RequestParser& parser) {
        const std::string accept = header(parser, "Accept").value_or("");
        if (!detail::accepts(accept, "application/json") || !detail::accepts(accept, "text/event-stream")) {
            auto r = error_response(bhttp::status::not_acceptable, -32000,
                                    "Not Acceptable: Client must accept both application/json and text/event-stream");
            co_return co_await write(stream, r, parser);
        }
        if (!detail::is_json_content_type(header(parser, "Content-Type").value_or(""))) {
            auto r = error_response(bhttp::status::unsupported_media_type, -32000,
                                    "Unsupported Media Type: Content-Type must be application/json");
            co_return co_await write(stream, r, parser);
        }
        Json message = Json::parse(parser.get().body(), nullptr, false);
        // The text is not needed any more; it is not kept while the answer is
        // worked on and written.
        std::string().swap(parser.get().body());
        if (message.is_discarded()) {
            auto r = error_response(bhttp::status::bad_request, -32700, "Parse error: Invalid JSON");
            co_return co_await write(stream, r, parser);
        }
        if (message.is_array() && header(parser, kSessionHeader)) co_return co_await post_batch(stream, parser, message);
        if (!is_request(message) && !is_notification(message) && !is_response(message)) {
            auto r = error_response(bhttp::status::bad_request, -32600, "Invalid Request: not a JSON-RPC message");
            co_return co_await write(stream, r, parser);
        }
        if (is_modern_request(parser, message)) co_return co_await post_modern(stream, parser, message);
        const bool initialize = is_request(message) && message.value("method", "") == "initialize";
        co_return co_await post_legacy(stream, parser, std::move(message), initialize);
    }

    asio::awaitable<bool> post_modern(Stream& stream, RequestParser& parser, Json message) {
        if (!is_request(message)) {
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(stream, r, parser);
        }
        // Missing _meta fields are refused before the header checks, with HTTP
        // 400 (the version itself is compared with the header first).
        const auto refused = check_modern_meta(message.value("params", Json::object()));
        if (refused && refused->code == rpc_code::invalid_params) {
            auto r = json_response(bhttp::status::bad_request, mcp_protocol::error_response(message["id"], *refused));
            co_return co_await write(stream, r, parser);
        }
        const detail::HeaderValues values{header(parser, kVersionHeader), header(parser, "Mcp-Method"),
                                          header(parser, "Mcp-Name")};
        if (auto mismatch = detail::modern_header_mismatch(values, message)) {
            OrderedJson body = OrderedJson::object();
            body["jsonrpc"] = "2.0";
            body["id"] = message["id"];
            body["error"] = OrderedJson{{"code", detail::kHeaderMismatch}, {"message", *mismatch}};
            bhttp::response<bhttp::string_body> r{bhttp::status::bad_request, 11};
            r.set(bhttp::field::content_type, "application/json");
            r.body() = body.dump();
            co_return co_await write(stream, r, parser);
        }
        // Stateless: a conversation and a handler of its own for this one request.
        ServerSession engine(factory());
        auto outcome = co_await call(stream, engine, message);
        if (outcome.peer_gone) co_return false;
        if (!outcome.answer) {
            auto r = error_response(bhttp::status::service_unavailable, -32000, "Server is shutting down");
            co_return co_await write(stream, r, parser, false);
        }
        auto r = json_response(status_for_modern_error(*outcome.answer), *outcome.answer);
        co_return co_await write(stream, r, parser);
    }

    asio::awaitable<bool> post_legacy(Stream& stream, RequestParser& parser, Json message, bool initialize) {
        const auto session_id = header(parser, kSessionHeader);
        if (initialize) {
            if (session_id) {
                auto r = session_id && find(*session_id)
                             ? error_response(bhttp::status::bad_request, -32600,
                                              "Invalid Request: Server already initialized")
                             : error_response(bhttp::status::not_found, -32001, "Session not found");
                co_return co_await write(stream, r, parser);
            }
            co_return co_await open_session(stream, parser, std::move(message));
        }
        auto session = session_id ? find(*session_id) : nullptr;
        if (auto refusal = session_refusal(parser, session_id, session)) co_return co_await write(stream, *refusal, parser);
        touch(*session, +1);
        if (!is_request(message)) {
            auto exchange = session->engine->accept(message);
            (void)co_await exchange.answer();
            touch(*session, -1);
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(stream, r, parser);
        }
        auto outcome = co_await call(stream, *session->engine, message);
        message = Json();
        touch(*session, -1);
        if (outcome.peer_gone) co_return false;
        auto r = outcome.encoded   ? text_response(bhttp::status::ok, std::move(*outcome.encoded))
                 : outcome.answer ? json_response(bhttp::status::ok, *outcome.answer)
                                  : unanswered_response(*session);
        co_return co_await write(stream, r, parser);
    }

    // Why a legacy request cannot be served in the session it names, if it cannot.
    std::optional<bhttp::response<bhttp::string_body>> session_refusal(const RequestParser& parser,
                                                                       const std::optional<std::string>& session_id,
                                                                       const std::shared_ptr<Session>& session) {
        if (!session_id) {
            return error_response(bhttp::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
        }
        if (!session) return error_response(bhttp::status::not_found, -32001, "Session not found");
        if (const auto version = header(parser, kVersionHeader); version && !detail::is_legacy_revision(*version)) {
            return error_response(bhttp::status::bad_request, -32000,
                                  "Bad Request: Unsupported protocol version: " + *version);
        }
        return std::nullopt;
    }

    // A batch in the session it names: the array of its responses, 202 when
    // none is due, 400 when the session's revision has no batches.
    asio::awaitable<bool> post_batch(Stream& stream, RequestParser& parser, Json batch) {
        const auto session_id = header(parser, kSessionHeader);
        auto session = find(*session_id);
        if (auto refusal = session_refusal(parser, session_id, session)) co_return co_await write(stream, *refusal, parser);
        touch(*session, +1);
        BatchExchange exchange = accept_batch(*session->engine, batch);
        batch = Json();
        const bool refused = exchange.is_refused();
        auto outcome = co_await (exchange.answer() || peer_closed(stream));
        touch(*session, -1);
        if (outcome.index() == 1) co_return false;
        auto answer = std::get<0>(std::move(outcome));
        if (!answer) {
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(stream, r, parser);
        }
        auto r = json_response(refused ? bhttp::status::bad_request : bhttp::status::ok, *answer);
        co_return co_await write(stream, r, parser);
    }

    asio::awaitable<bool> open_session(Stream& stream, RequestParser& parser, Json message) {
        auto session = std::make_shared<Session>();
        session->id = new_session_id();
        session->closed = settings.cancel.child();
        session->engine = std::make_shared<ServerSession>(factory());
        {
            std::lock_guard guard(lock);
            table.emplace(session->id, session);
        }
        // The session is closed when its initialize has no answer in time.
        asio::steady_timer limit(co_await asio::this_coro::executor);
        limit.expires_after(sessions.initialize_timeout);
        auto raced = co_await (call(stream, *session->engine, message) || limit.async_wait(asio::use_awaitable));
        if (raced.index() == 1) {
            close(session);
            auto r = error_response(bhttp::status::request_timeout, -32000, "Request Timeout: initialize took too long");
            co_return co_await write(stream, r, parser, false);
        }
        CallOutcome outcome = std::get<0>(std::move(raced));
        if (outcome.peer_gone || !outcome.answer || outcome.answer->contains("error")) {
            close(session);
            if (outcome.peer_gone) co_return false;
            auto r = outcome.answer ? json_response(bhttp::status::ok, *outcome.answer) : cancelled_response();
            co_return co_await write(stream, r, parser);
        }
        const Json& answer = *outcome.answer;
        {
            std::lock_guard guard(lock);
            session->initialized = true;
            session->last_activity = Clock::now();
        }
        asio::co_spawn(co_await asio::this_coro::executor, watch(weak_from_this(), session), asio::detached);
        auto r = json_response(bhttp::status::ok, answer);
        r.set(kSessionHeader, session->id);
        co_return co_await write(stream, r, parser);
    }

    struct CallOutcome {
        std::optional<Json> answer;  // none: the request was cancelled
        bool peer_gone = false;
        std::optional<std::string> encoded;  // the answer, when it came as text
    };

    // Runs one request; when the client closes the connection first the
    // request is cancelled (the handler sees its token fire) and not answered.
    asio::awaitable<CallOutcome> call(Stream& stream, ServerSession& engine, const Json& request) {
        auto exchange = engine.accept(request);
        if (exchange.is_immediate()) {
            if (exchange.is_encoded()) {
                auto text = co_await exchange.answer_text();
                co_return CallOutcome{std::nullopt, false, std::move(text)};
            }
            auto answer = co_await exchange.answer();
            co_return CallOutcome{std::move(answer), false};
        }
        if (exchange.watches_cancel()) {
            // The request ends by itself once cancelled: one wait, on its answer.
            HangUpWatch watch(stream, exchange);
            auto answer = co_await exchange.answer();
            watch.stop();
            if (watch.fired()) co_return CallOutcome{std::nullopt, true};
            co_return CallOutcome{std::move(answer), false};
        }
        // Work that does not watch its cancellation is dropped when the peer goes.
        auto outcome = co_await (exchange.answer() || peer_closed(stream));
        if (outcome.index() == 0) co_return CallOutcome{std::get<0>(std::move(outcome)), false};
        exchange.cancel();
        co_return CallOutcome{std::nullopt, true};
    }

    // The answer to a request that was cancelled before it had one (its
    // session ended meanwhile, or the transport is shutting down).
    static bhttp::response<bhttp::string_body> cancelled_response() {
        return error_response(bhttp::status::not_found, -32001, "Session not found");
    }

    // A request of a session that was cancelled and so has no response: while
    // the session lives, its POST ends as an event stream without an event
    // (404 would tell the client that the session is gone).
    bhttp::response<bhttp::string_body> unanswered_response(const Session& session) {
        if (session.closed.is_cancelled()) return cancelled_response();
        bhttp::response<bhttp::string_body> r{bhttp::status::ok, 11};
        r.set(bhttp::field::content_type, "text/event-stream");
        r.set(bhttp::field::cache_control, "no-cache");
        return r;
    }

    asio::awaitable<bool> get(Stream& stream, RequestParser& parser) {
        if (!detail::accepts(header(parser, "Accept").value_or(""), "text/event-stream")) {
            auto r = error_response(bhttp::status::not_acceptable, -32000,
                                    "Not Acceptable: Client must accept text/event-stream");
            co_return co_await write(stream, r, parser);
        }
        const auto session_id = header(parser, kSessionHeader);
        if (!session_id) co_return co_await refuse_sessionless(stream, parser);
        auto session = find(*session_id);
        if (!session) {
            auto r = error_response(bhttp::status::not_found, -32001, "Session not found");
            co_return co_await write(stream, r, parser);
        }
        {
            std::lock_guard guard(lock);
            if (session->stream_open) {
                auto r = error_response(bhttp::status::conflict, -32000,
                                        "Conflict: Only one SSE stream is allowed per session");
                co_return co_await write(stream, r, parser);
            }
            session->stream_open = true;
        }
        const bool keep = co_await event_stream(stream, parser, *session);
        {
            std::lock_guard guard(lock);
            session->stream_open = false;
            session->last_activity = Clock::now();
        }
        co_return keep;
    }

    // The session's standalone event stream: the retry hint, then a comment
    // every keep-alive period until the session or the transport ends.
    asio::awaitable<bool> event_stream(Stream& stream, RequestParser& parser, Session& session) {
        bhttp::response<bhttp::empty_body> head{bhttp::status::ok, parser.get().version()};
        head.set(bhttp::field::content_type, "text/event-stream");
        head.set(bhttp::field::cache_control, "no-cache");
        head.set(kSessionHeader, session.id);
        head.keep_alive(parser.get().keep_alive());
        head.chunked(true);
        bhttp::response_serializer<bhttp::empty_body> serializer{head};
        stream.expires_after(settings.write_idle);
        auto [head_ec, head_n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
        if (head_ec) co_return false;

        const std::string hint = "retry: " + std::to_string(settings.retry.count()) + "\n\n";
        const bool hinted = co_await send_chunk(stream, hint);
        if (!hinted) co_return false;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            timer.expires_after(settings.keep_alive);
            auto outcome = co_await (timer.async_wait(asio::use_awaitable) || session.closed.cancelled() ||
                                     peer_closed(stream));
            if (outcome.index() == 2) co_return false;
            if (outcome.index() == 1) break;
            const bool sent = co_await send_chunk(stream, ":\n\n");
            if (!sent) co_return false;
        }
        stream.expires_after(settings.write_idle);
        auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk_last(), kTuple);
        co_return !ec && head.keep_alive() && !settings.cancel.is_cancelled();
    }

    asio::awaitable<bool> send_chunk(Stream& stream, const std::string& text) {
        stream.expires_after(settings.write_idle);
        auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(text)), kTuple);
        co_return !ec;
    }

    asio::awaitable<bool> refuse_sessionless(Stream& stream, RequestParser& parser) {
        const auto version = header(parser, kVersionHeader);
        if (version && !detail::is_legacy_revision(*version)) {
            auto r = error_response(bhttp::status::method_not_allowed, -32000,
                                    "Method Not Allowed: the stateless revision serves POST only");
            r.set(bhttp::field::allow, "POST");
            co_return co_await write(stream, r, parser);
        }
        auto r = error_response(bhttp::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
        co_return co_await write(stream, r, parser);
    }

    asio::awaitable<bool> remove(Stream& stream, RequestParser& parser) {
        const auto session_id = header(parser, kSessionHeader);
        if (!session_id) co_return co_await refuse_sessionless(stream, parser);
        auto session = find(*session_id);
        if (!session) {
            auto r = error_response(bhttp::status::not_found, -32001, "Session not found");
            co_return co_await write(stream, r, parser);
        }
        close(session);
        auto r = empty_response(bhttp::status::ok);
        co_return co_await write(stream, r, parser);
    }
};

StreamableHttpService::StreamableHttpService(HandlerFactory factory, SessionSettings sessions,
                                             TransportSettings settings)
    : impl_(std::make_shared<Impl>()) {
    impl_->factory = std::move(factory);
    impl_->sessions = sessions;
    impl_->settings = std::move(settings);
}

StreamableHttpService::~StreamableHttpService() { impl_->close_all(); }

asio::awaitable<bool> StreamableHttpService::serve(Stream& stream, beast::flat_buffer& buffer, RequestParser& parser) {
    auto impl = impl_;  // keeps the tables alive for the whole request
    co_return co_await impl->serve(stream, buffer, parser);
}

std::size_t StreamableHttpService::session_count() const {
    std::lock_guard guard(impl_->lock);
    return impl_->table.size();
}

}  // namespace mcp_protocol::http
