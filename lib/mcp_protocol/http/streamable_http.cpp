/*
 * Serves MCP over HTTP: each request is read whole, checked for host and origin, and routed by
 * method. A POST is parsed and goes to a batch, to a one-off engine for the stateless revision, or
 * to a session's engine; GET holds a session's event stream and DELETE ends a session. Sessions
 * live in a table under a lock, shared by all connections, while each holder keeps its own
 * shared_ptr. Ending a session removes it from the table and cancels its token, which wakes its
 * stream and its idle watch. The bool passed up everywhere says whether the connection may carry
 * another request.
 */
#include "mcp_protocol/http/streamable_http.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <shared_mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "checks.hpp"
#include "mcp_protocol/batch.hpp"
#include "mcp_protocol/jsonrpc.hpp"
#include "mcp_protocol/session.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"
#include "runtime/time.hpp"

namespace mcp_protocol::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using namespace asio::experimental::awaitable_operators;
using rt::Clock;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";

// The view points into the request's store and holds until the connection reads its next header.
std::optional<std::string_view> header(const Request& request, std::string_view name) { return request.header(name); }

// Copies the text, and keeps a missing header (nullopt) apart from an empty one.
std::optional<std::string> header_text(const Request& request, std::string_view name) {
    const auto found = request.header(name);
    if (!found) return std::nullopt;
    return std::string(*found);
}

// Session ids are looked up by the header's own text.
struct IdHash {
    using is_transparent = void;
    // Stored ids convert to a view here, so a key and a header with the same bytes hash alike.
    // Together with std::equal_to<> in the table, a lookup builds no string.
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};

// Modern by the version in its _meta, or by a version header that names the
// modern revision (a body without the _meta version is then refused as a
// modern request, not served as a legacy one).
bool is_modern_request(const Request& request, const Json& message) {
    if (detail::meta_protocol_version(message)) return true;
    const auto version = request.header(kVersionHeader);
    if (!version) return false;
    const auto decoded = detail::decode_header_value(*version);
    // A header that does not decode, or names another revision, leaves the request to the legacy
    // path, where session_refusal looks at the version again.
    return decoded && *decoded == kModernRevision;
}

// A fresh session id: 32 hex digits from the OS random source.
std::string new_session_id() {
    platform::UuidBytes bytes{};
    // open_session calls this before the session enters the table, so a throw leaves nothing to
    // undo.
    if (!platform::fill_os_random(bytes)) throw std::runtime_error("no random bytes for a session id");
    return platform::hex_lower(bytes);
}

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kEventStream = "text/event-stream";

Response json_response(bhttp::status status, const Json& body) { return Response(status, kJson, encode_compact(body)); }

Response text_response(bhttp::status status, std::string body) { return Response(status, kJson, std::move(body)); }

// For errors that carry no request id: "id" is null. The ordered JSON writes the fields in the
// order they are set. The function of the same name in mcp_protocol takes an id and must be called
// qualified from here.
Response error_response(bhttp::status status, int code, std::string_view message) {
    OrderedJson body = OrderedJson::object();
    body["jsonrpc"] = "2.0";
    body["id"] = nullptr;
    body["error"] = OrderedJson{{"code", code}, {"message", message}};
    return Response(status, kJson, body.dump());
}

Response empty_response(bhttp::status status) { return Response(status); }

// The key "id" alone separates a request from a notification, even when its value is null. A
// message whose method is not a string, such as {"id":1,"method":5}, is none of the three kinds,
// and post refuses it.
bool has_method(const Json& m) { return m.is_object() && m.contains("method") && m["method"].is_string(); }
bool is_request(const Json& m) { return has_method(m) && m.contains("id"); }
bool is_notification(const Json& m) { return has_method(m) && !m.contains("id"); }
bool is_response(const Json& m) {
    return m.is_object() && !m.contains("method") && m.contains("id") && (m.contains("result") || m.contains("error"));
}

// HTTP status for a modern-era error produced before or by dispatch.
bhttp::status status_for_modern_error(const Json& response) {
    // A result has no error object and goes out as 200. Error -32601 becomes 404; a code not
    // listed, or an error without one, stays 200 and is told by the body alone.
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

// While a request waits for its answer: when the peer hangs up, the request
// is cancelled the way the client's own cancel would. It rides on the
// connection's one outstanding read, on the connection's executor, as does
// the request.
class HangUpWatch {
public:
    HangUpWatch(Connection& connection, Exchange& exchange) : connection_(connection) {
        // The callback is set before the watch starts, because watch_peer calls it at once when
        // the stream has already ended. It holds this object and the exchange by reference, so
        // both must outlive it until stop().
        connection_.on_peer_gone([this, &exchange] {
            fired_ = true;
            exchange.cancel();
        });
        connection_.watch_peer();
    }
    ~HangUpWatch() { stop(); }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    // True when the peer hung up while the request waited.
    bool fired() const { return fired_; }
    // May be called twice, by call() and then by the destructor. It removes the callback only; a
    // read already started goes on, and its bytes serve the next request.
    void stop() { connection_.on_peer_gone(nullptr); }

private:
    Connection& connection_;
    bool fired_ = false;
};

}  // namespace

// One legacy conversation. The table, the idle watch and every request in it share ownership, so
// closing takes it out of the table while requests still running in it keep a valid object.
struct Session {
    std::string id;
    std::shared_ptr<ServerSession> engine;
    rt::CancellationToken closed;  // cancelled when the session ends
    // Guarded by Impl::lock.
    bool initialized = false;
    // Set while a GET holds the session's one event stream.
    bool stream_open = false;
    // Activity, read by the idle watch: atomics, so that a request in the
    // session does not take the table's lock for them.
    std::atomic<int> busy{0};
    // The clock's raw tick count, since that fits an atomic; last_active turns it back into a time
    // point. It is compared with the clock only, and no other data depends on its order, so
    // relaxed access is enough.
    std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
    void touch() { last_activity.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    Clock::time_point last_active() const {
        return Clock::time_point(Clock::duration(last_activity.load(std::memory_order_relaxed)));
    }
};

// Held by shared_ptr: serve keeps it alive for a request, and the idle watches refer to it weakly.
// The lock covers the table and the two flags in each session; busy and the activity time do
// without it.
struct StreamableHttpService::Impl : std::enable_shared_from_this<Impl> {
    HandlerFactory factory;
    SessionSettings sessions;
    TransportSettings settings;
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, std::shared_ptr<Session>, IdHash, std::equal_to<>> table;

    std::shared_ptr<Session> find(std::string_view id) {
        // Lookups take the lock shared and do not block each other. The pointer returned stays
        // valid even if the session is closed right after.
        std::shared_lock guard(lock);
        const auto found = table.find(id);
        if (found == table.end()) return nullptr;
        return found->second;
    }

    // Can be called again for a session already closed: the table has no entry then, and the
    // cancels are repeated.
    void close(const std::shared_ptr<Session>& session) {
        {
            std::lock_guard guard(lock);
            const auto found = table.find(session->id);
            // Erased only if the entry is this very session, not another under the same id.
            if (found != table.end() && found->second == session) table.erase(found);
        }
        // The lock is released by now, as what these cancels wake may need it: get takes it again
        // when its stream ends.
        session->closed.cancel();
        session->engine->cancel_all();
    }

    void close_all() {
        decltype(table) all;
        {
            std::lock_guard guard(lock);
            // The sessions are moved out in one step under the lock and then cancelled without it.
            all.swap(table);
        }
        for (auto& [id, session] : all) {
            session->closed.cancel();
            session->engine->cancel_all();
        }
    }

    // Called with +1 when a request starts and -1 when it ends. Each +1 needs its -1, or the watch
    // would take the session for busy for good. Both calls renew the activity time, so idleness
    // counts from the end of the last request.
    void touch(Session& session, int busy_delta) {
        session.busy.fetch_add(busy_delta, std::memory_order_relaxed);
        session.touch();
    }

    // Closes the session once it has seen no activity for the idle time-out
    // (a request in progress counts as activity).
    static asio::awaitable<void> watch(std::weak_ptr<Impl> weak, std::shared_ptr<Session> session) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            // The transport is held only for the length of one check. If it is gone, there is no
            // table left to close the session in.
            auto self = weak.lock();
            if (!self) co_return;
            if (session->busy.load(std::memory_order_relaxed) > 0) session->touch();
            // Example with 300 s: the timer is set at second 0 for 300, and a request ends at 110.
            // At 300 the deadline comes out as 410, so the session stays and the timer waits until
            // 410. Requests need not touch the timer at all.
            const Clock::time_point deadline = session->last_active() + self->sessions.idle_timeout;
            if (Clock::now() >= deadline) {
                self->close(session);
                co_return;
            }
            // Without this the watch would keep the transport alive through the whole wait.
            self.reset();
            timer.expires_at(deadline);
            // Index 0 is the timer, which leads to another check; index 1 means the session was
            // closed elsewhere.
            auto outcome = co_await (timer.async_wait(asio::use_awaitable) || session->closed.cancelled());
            if (outcome.index() == 1) co_return;
        }
    }

    // Answers after the response is written: whether the connection stays open.
    asio::awaitable<bool> write(Connection& connection, const Response& response, bool keep_alive = true) {
        // Stays open only if both the caller and the client's request want it; a failed write
        // gives false in any case.
        keep_alive = keep_alive && connection.request().keep_alive();
        const bool written = co_await connection.write(response, keep_alive, settings.write_idle);
        co_return written&& keep_alive;
    }

    asio::awaitable<bool> serve(Connection& connection) {
        // The body is read before any other check, so that a refusal below can leave the
        // connection open: the next request then starts right after this one's bytes.
        if (!connection.body_done()) {
            const auto length = connection.content_length();
            // A declared length over the limit is refused before the body is read.
            if (length && *length > settings.body_limit) co_return co_await refuse_too_large(connection);
            // The limit also counts chunked bodies as they come.
            const BodyRead read = co_await connection.read_body(settings.body_limit);
            if (read == BodyRead::too_large) co_return co_await refuse_too_large(connection);
            // The request did not arrive whole, so there is nothing to answer and the connection
            // ends.
            if (read != BodyRead::complete) co_return false;
        }
        // Lifts the deadline for reading the request, which would otherwise close the socket while
        // a slow handler works.
        connection.request_read();
        const auto host = header(connection.request(), "Host");
        // A request without a Host header is refused too.
        if (!host || !detail::host_allowed(*host, settings.allowed_hosts)) {
            auto r = error_response(bhttp::status::forbidden, -32000, "Forbidden: Host header is not allowed");
            co_return co_await write(connection, r);
        }
        if (!settings.allowed_origins.empty()) {
            const auto origin = header(connection.request(), "Origin");
            // The origin must equal a configured entry character by character. A request without
            // the header passes.
            if (origin && std::find(settings.allowed_origins.begin(), settings.allowed_origins.end(), *origin) ==
                              settings.allowed_origins.end()) {
                auto r = error_response(bhttp::status::forbidden, -32000, "Forbidden: Origin is not allowed");
                co_return co_await write(connection, r);
            }
        }
        switch (connection.request().method()) {
            case bhttp::verb::post:
                co_return co_await post(connection);
            case bhttp::verb::get:
                co_return co_await get(connection);
            case bhttp::verb::delete_:
                co_return co_await remove(connection);
            default: {
                auto r = error_response(bhttp::status::method_not_allowed, -32000, "Method Not Allowed");
                r.set("Allow", "GET, POST, DELETE");
                co_return co_await write(connection, r);
            }
        }
    }

    asio::awaitable<bool> refuse_too_large(Connection& connection) {
        Response r(bhttp::status::payload_too_large, "text/plain; charset=utf-8",
                   "Payload Too Large: request body exceeds " + std::to_string(settings.body_limit) + " bytes");
        // The body stays unread: the connection ends after this answer.
        co_await write(connection, r, false);
        co_return false;
    }

    asio::awaitable<bool> post(Connection& connection) {
        const std::string_view accept = header(connection.request(), "Accept").value_or("");
        // Both types are required of every POST, before it is known which of the two the answer
        // will have.
        if (!detail::accepts(accept, "application/json") || !detail::accepts(accept, "text/event-stream")) {
            auto r = error_response(bhttp::status::not_acceptable, -32000,
                                    "Not Acceptable: Client must accept both application/json and text/event-stream");
            co_return co_await write(connection, r);
        }
        if (!detail::is_json_content_type(header(connection.request(), "Content-Type").value_or(""))) {
            auto r = error_response(bhttp::status::unsupported_media_type, -32000,
                                    "Unsupported Media Type: Content-Type must be application/json");
            co_return co_await write(connection, r);
        }
        // With exceptions off, bad JSON gives a discarded value, which is tested below.
        Json message = Json::parse(connection.body(), nullptr, false);
        // The text is not needed any more; it is not kept while the answer is
        // worked on and written.
        connection.release_body();
        if (message.is_discarded()) {
            auto r = error_response(bhttp::status::bad_request, -32700, "Parse error: Invalid JSON");
            co_return co_await write(connection, r);
        }
        // A batch needs a session. An array without the session header falls through to the next
        // test, is none of the three kinds and gets 400.
        if (message.is_array() && header(connection.request(), kSessionHeader))
            co_return co_await post_batch(connection, std::move(message));
        if (!is_request(message) && !is_notification(message) && !is_response(message)) {
            auto r = error_response(bhttp::status::bad_request, -32600, "Invalid Request: not a JSON-RPC message");
            co_return co_await write(connection, r);
        }
        if (is_modern_request(connection.request(), message))
            co_return co_await post_modern(connection, std::move(message));
        // is_request comes first because value() needs an object, and a response may arrive here
        // too. An "initialize" without an id is no request, so it opens no session.
        const bool initialize = is_request(message) && message.value("method", "") == "initialize";
        co_return co_await post_legacy(connection, std::move(message), initialize);
    }

    asio::awaitable<bool> post_modern(Connection& connection, Json message) {
        // There is no session to hand a notification or a response to, so they are accepted with
        // 202 and go no further.
        if (!is_request(message)) {
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(connection, r);
        }
        // Missing _meta fields are refused before the header checks, with HTTP
        // 400 (the version itself is compared with the header first).
        const auto refused = check_modern_meta(message.value("params", Json::object()));
        // Only missing fields are answered at this point; any other refusal waits until the
        // headers have been compared.
        if (refused && refused->code == rpc_code::invalid_params) {
            auto r = json_response(bhttp::status::bad_request, mcp_protocol::error_response(message["id"], *refused));
            co_return co_await write(connection, r);
        }
        const detail::HeaderValues values{header_text(connection.request(), kVersionHeader),
                                          header_text(connection.request(), "Mcp-Method"),
                                          header_text(connection.request(), "Mcp-Name")};
        if (auto mismatch = detail::modern_header_mismatch(values, message)) {
            OrderedJson body = OrderedJson::object();
            body["jsonrpc"] = "2.0";
            // The id is known here, so the body is built by hand; the local error_response would
            // send null.
            body["id"] = message["id"];
            body["error"] = OrderedJson{{"code", detail::kHeaderMismatch}, {"message", *mismatch}};
            Response r(bhttp::status::bad_request, kJson, body.dump());
            co_return co_await write(connection, r);
        }
        // Stateless: a conversation and a handler of its own for this one request.
        ServerSession engine(factory());
        auto outcome = co_await call(connection, engine, std::move(message));
        if (outcome.peer_gone) co_return false;
        // No answer and a peer still there: the request was cancelled from this side, so the
        // client gets 503 and the connection ends.
        if (!outcome.answer) {
            auto r = error_response(bhttp::status::service_unavailable, -32000, "Server is shutting down");
            co_return co_await write(connection, r, false);
        }
        auto r = json_response(status_for_modern_error(*outcome.answer), *outcome.answer);
        co_return co_await write(connection, r);
    }

    asio::awaitable<bool> post_legacy(Connection& connection, Json message, bool initialize) {
        const auto session_id = header(connection.request(), kSessionHeader);
        if (initialize) {
            if (session_id) {
                // A second initialize is refused in a live session with 400; an id that is not in
                // the table gives 404.
                auto r = session_id && find(*session_id)
                             ? error_response(bhttp::status::bad_request, -32600,
                                              "Invalid Request: Server already initialized")
                             : error_response(bhttp::status::not_found, -32001, "Session not found");
                co_return co_await write(connection, r);
            }
            co_return co_await open_session(connection, std::move(message));
        }
        auto session = session_id ? find(*session_id) : nullptr;
        // Past this test the session is not null; the code below relies on it.
        if (auto refusal = session_refusal(connection.request(), session_id, session))
            co_return co_await write(connection, *refusal);
        touch(*session, +1);
        // A notification or a response is given to the engine and waited for, so its handling is
        // over before the 202 goes out.
        if (!is_request(message)) {
            auto exchange = session->engine->accept(std::move(message));
            (void)co_await exchange.answer();
            touch(*session, -1);
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(connection, r);
        }
        // Asks for ready text where the engine can give it, which saves building JSON only to
        // write it out again.
        auto outcome = co_await call(connection, *session->engine, std::move(message), true);
        touch(*session, -1);
        if (outcome.peer_gone) co_return false;
        // At most one of the two is set. With neither, the request was cancelled, and the
        // session's state decides the answer.
        auto r = outcome.encoded  ? text_response(bhttp::status::ok, std::move(*outcome.encoded))
                 : outcome.answer ? json_response(bhttp::status::ok, *outcome.answer)
                                  : unanswered_response(*session);
        co_return co_await write(connection, r);
    }

    // Why a legacy request cannot be served in the session it names, if it cannot.
    std::optional<Response> session_refusal(const Request& request, const std::optional<std::string_view>& session_id,
                                            const std::shared_ptr<Session>& session) {
        // The order counts: no id gives 400, an unknown id 404, and only then is the version
        // looked at. A request without a version header passes.
        if (!session_id) {
            return error_response(bhttp::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
        }
        if (!session) return error_response(bhttp::status::not_found, -32001, "Session not found");
        if (const auto version = header(request, kVersionHeader); version && !detail::is_legacy_revision(*version)) {
            return error_response(bhttp::status::bad_request, -32000,
                                  "Bad Request: Unsupported protocol version: " + std::string(*version));
        }
        return std::nullopt;
    }

    // A batch in the session it names: the array of its responses, 202 when
    // none is due, 400 when the session's revision has no batches.
    asio::awaitable<bool> post_batch(Connection& connection, Json batch) {
        const auto session_id = header(connection.request(), kSessionHeader);
        // post comes here only when the header is present, so it can be read without a test.
        auto session = find(*session_id);
        if (auto refusal = session_refusal(connection.request(), session_id, session))
            co_return co_await write(connection, *refusal);
        touch(*session, +1);
        BatchExchange exchange = accept_batch(*session->engine, batch);
        // The parsed batch is let go before the wait, so it takes no memory while the answers are
        // worked on.
        batch = Json();
        const bool refused = exchange.is_refused();
        auto outcome = co_await (exchange.answer() || connection.peer_closed());
        touch(*session, -1);
        // Index 1 means the peer closed first: nothing can be written. The count of busy requests
        // has been taken back already.
        if (outcome.index() == 1) co_return false;
        auto answer = std::get<0>(std::move(outcome));
        if (!answer) {
            auto r = empty_response(bhttp::status::accepted);
            co_return co_await write(connection, r);
        }
        auto r = json_response(refused ? bhttp::status::bad_request : bhttp::status::ok, *answer);
        co_return co_await write(connection, r);
    }

    asio::awaitable<bool> open_session(Connection& connection, Json message) {
        auto session = std::make_shared<Session>();
        session->id = new_session_id();
        // A child token: cancelling the transport's token also ends this session, while closing
        // the session leaves the others alone.
        session->closed = settings.cancel.child();
        session->engine = std::make_shared<ServerSession>(factory());
        {
            std::lock_guard guard(lock);
            // Entered before initialize runs, so that close_all reaches a session still being set
            // up.
            table.emplace(session->id, session);
        }
        // The session is closed when its initialize has no answer in time.
        asio::steady_timer limit(co_await asio::this_coro::executor);
        limit.expires_after(sessions.initialize_timeout);
        // Whichever ends first cancels the other. If the time runs out, call() is cancelled and
        // the session closed, and the answer ends the connection.
        auto raced =
            co_await (call(connection, *session->engine, std::move(message)) || limit.async_wait(asio::use_awaitable));
        if (raced.index() == 1) {
            close(session);
            auto r =
                error_response(bhttp::status::request_timeout, -32000, "Request Timeout: initialize took too long");
            co_return co_await write(connection, r, false);
        }
        CallOutcome outcome = std::get<0>(std::move(raced));
        // Without a successful initialize no session is left behind. The client has not seen the
        // id, as only the success answer below carries it.
        if (outcome.peer_gone || !outcome.answer || outcome.answer->contains("error")) {
            close(session);
            if (outcome.peer_gone) co_return false;
            auto r = outcome.answer ? json_response(bhttp::status::ok, *outcome.answer) : cancelled_response();
            co_return co_await write(connection, r);
        }
        const Json& answer = *outcome.answer;
        {
            std::lock_guard guard(lock);
            session->initialized = true;
            session->touch();
        }
        // The idle watch starts only now; until here the initialize time-out limited the session's
        // life. It gets a weak pointer to the transport and runs on its own, not tied to this
        // connection.
        asio::co_spawn(co_await asio::this_coro::executor, watch(weak_from_this(), session), asio::detached);
        auto r = json_response(bhttp::status::ok, answer);
        r.set(kSessionHeader, session->id);
        co_return co_await write(connection, r);
    }

    // Three ends are possible: an answer, as JSON or as text; a peer that has gone; or neither,
    // when the request was cancelled on this side.
    struct CallOutcome {
        std::optional<Json> answer;  // none: the request was cancelled
        bool peer_gone = false;
        std::optional<std::string> encoded;  // the answer, when it came as text
    };

    // Runs one request; when the client closes the connection first the
    // request is cancelled (the handler sees its token fire) and not answered.
    // `as_text`: an answer the engine can write as text comes as text.
    asio::awaitable<CallOutcome> call(Connection& connection, ServerSession& engine, Json request,
                                      bool as_text = false) {
        auto exchange = engine.accept(std::move(request));
        // The answer is there already, so there is no wait during which the peer would need
        // watching.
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
            HangUpWatch watch(connection, exchange);
            CallOutcome outcome;
            if (as_text) {
                outcome.encoded = co_await exchange.answer_text();
            } else {
                outcome.answer = co_await exchange.answer();
            }
            watch.stop();
            // An answer that came in spite of the hang-up is dropped, as nobody is left to read
            // it.
            if (watch.fired()) co_return CallOutcome{std::nullopt, true};
            co_return outcome;
        }
        // Work that does not watch its cancellation is dropped when the peer goes.
        auto outcome = co_await (exchange.answer() || connection.peer_closed());
        // Index 0 is the answer. Otherwise the peer went first: the wait is given up, and the
        // exchange is cancelled as well.
        if (outcome.index() == 0) co_return CallOutcome{std::get<0>(std::move(outcome)), false};
        exchange.cancel();
        co_return CallOutcome{std::nullopt, true};
    }

    // The answer to a request that was cancelled before it had one (its
    // session ended meanwhile, or the transport is shutting down).
    static Response cancelled_response() {
        return error_response(bhttp::status::not_found, -32001, "Session not found");
    }

    // A request of a session that was cancelled and so has no response: while
    // the session lives, its POST ends as an event stream without an event
    // (404 would tell the client that the session is gone).
    Response unanswered_response(const Session& session) {
        // Tells the two causes of a missing answer apart: a closed session gives 404, a single
        // cancelled request an empty event stream.
        if (session.closed.is_cancelled()) return cancelled_response();
        Response r(bhttp::status::ok, kEventStream);
        r.set("Cache-Control", "no-cache");
        return r;
    }

    asio::awaitable<bool> get(Connection& connection) {
        if (!detail::accepts(header(connection.request(), "Accept").value_or(""), "text/event-stream")) {
            auto r = error_response(bhttp::status::not_acceptable, -32000,
                                    "Not Acceptable: Client must accept text/event-stream");
            co_return co_await write(connection, r);
        }
        const auto session_id = header(connection.request(), kSessionHeader);
        if (!session_id) co_return co_await refuse_sessionless(connection);
        auto session = find(*session_id);
        if (!session) {
            auto r = error_response(bhttp::status::not_found, -32001, "Session not found");
            co_return co_await write(connection, r);
        }
        {
            std::lock_guard guard(lock);
            if (session->stream_open) {
                auto r = error_response(bhttp::status::conflict, -32000,
                                        "Conflict: Only one SSE stream is allowed per session");
                co_return co_await write(connection, r);
            }
            session->stream_open = true;
        }
        // The local shared_ptr keeps the session valid during the stream, even if a DELETE takes
        // it out of the table meanwhile.
        const bool keep = co_await event_stream(connection, *session);
        {
            std::lock_guard guard(lock);
            // Given back however the stream ended, so the client can open a new one; the idle time
            // counts anew from here.
            session->stream_open = false;
            session->touch();
        }
        co_return keep;
    }

    // The session's standalone event stream: the retry hint, then a comment
    // every keep-alive period until the session or the transport ends.
    asio::awaitable<bool> event_stream(Connection& connection, Session& session) {
        // Sent in chunks, as the length of the stream is not known beforehand.
        Response head(bhttp::status::ok, kEventStream);
        head.set("Cache-Control", "no-cache");
        head.set(kSessionHeader, session.id);
        const bool keep_alive = connection.request().keep_alive();
        if (!co_await connection.write_chunked_head(head, keep_alive, settings.write_idle)) co_return false;

        // With the default of 3 s the hint reads "retry: 3000", in milliseconds, and the blank
        // line after it ends the event.
        const std::string hint = "retry: " + std::to_string(settings.retry.count()) + "\n\n";
        const bool hinted = co_await connection.write_chunk(hint, settings.write_idle);
        if (!hinted) co_return false;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (;;) {
            // Set again each round, so the period runs from the end of the last write.
            timer.expires_after(settings.keep_alive);
            auto outcome = co_await (timer.async_wait(asio::use_awaitable) || session.closed.cancelled() ||
                                     connection.peer_closed());
            // Index 2 is the peer's close, index 1 the session's end and index 0 the timer. Only
            // the session's end leaves the loop for a proper last chunk.
            if (outcome.index() == 2) co_return false;
            if (outcome.index() == 1) break;
            // In an event stream a line that begins with a colon is a comment, which clients
            // ignore. Writing it also shows whether the connection still takes data.
            const bool sent = co_await connection.write_chunk(":\n\n", settings.write_idle);
            if (!sent) co_return false;
        }
        const bool ended = co_await connection.write_last_chunk(settings.write_idle);
        // After a complete last chunk the connection can serve another request, unless the whole
        // transport is ending.
        co_return ended&& keep_alive && !settings.cancel.is_cancelled();
    }

    asio::awaitable<bool> refuse_sessionless(Connection& connection) {
        const auto version = header(connection.request(), kVersionHeader);
        // A version that is not a legacy one gets 405 with POST as the allowed method. A legacy
        // version, or none at all, means the session header was forgotten: 400.
        if (version && !detail::is_legacy_revision(*version)) {
            auto r = error_response(bhttp::status::method_not_allowed, -32000,
                                    "Method Not Allowed: the stateless revision serves POST only");
            r.set("Allow", "POST");
            co_return co_await write(connection, r);
        }
        auto r = error_response(bhttp::status::bad_request, -32000, "Bad Request: Mcp-Session-Id header is required");
        co_return co_await write(connection, r);
    }

    asio::awaitable<bool> remove(Connection& connection) {
        const auto session_id = header(connection.request(), kSessionHeader);
        if (!session_id) co_return co_await refuse_sessionless(connection);
        auto session = find(*session_id);
        if (!session) {
            auto r = error_response(bhttp::status::not_found, -32001, "Session not found");
            co_return co_await write(connection, r);
        }
        // Also ends the session's open event stream and its idle watch, both of which wait on the
        // closed token, and cancels its requests.
        close(session);
        auto r = empty_response(bhttp::status::ok);
        co_return co_await write(connection, r);
    }
};

StreamableHttpService::StreamableHttpService(HandlerFactory factory, SessionSettings sessions,
                                             TransportSettings settings)
    : impl_(std::make_shared<Impl>()) {
    impl_->factory = std::move(factory);
    impl_->sessions = sessions;
    impl_->settings = std::move(settings);
}

// Ends every session, which wakes the idle watches. Requests still running hold their own pointer
// to the implementation, so it goes away with the last of them.
StreamableHttpService::~StreamableHttpService() { impl_->close_all(); }

asio::awaitable<bool> StreamableHttpService::serve(Connection& connection) {
    auto impl = impl_;  // keeps the tables alive for the whole request
    co_return co_await impl->serve(connection);
}

std::size_t StreamableHttpService::session_count() const {
    std::shared_lock guard(impl_->lock);
    // Sessions whose initialize is still running are counted too, since they are already in the
    // table.
    return impl_->table.size();
}

}  // namespace mcp_protocol::http
