/*
 * Turns decoded JSON-RPC messages into exchanges and later produces their answers. Accepting a
 * message settles errors, handshakes and state changes at once; listing or calling tools is
 * normally only marked as work and recorded under its id, and the handler's coroutine runs when
 * the exchange is asked for its answer. In between, a cancellation can find the exchange by that
 * id. Exchanges refer to the session weakly, so pending work whose session is gone yields no
 * answer. The session also settles on a legacy or a modern era, which decides how requests are
 * checked and results decorated.
 */
#include "mcp_protocol/session.hpp"

#include "mcp_protocol/json_text.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/system/system_error.hpp>

namespace mcp_protocol {

namespace detail {

// What is left to do when the answer is asked for; none covers both a stored answer and no answer
// at all.
enum class Work { none, list_tools, call_tool };

// Everything one message needs from acceptance to answer. The running map holds it only weakly, so
// its owners are the Exchange and the coroutine answering it.
struct ExchangeState {
    MessageKind kind = MessageKind::notification;
    Json id;
    std::string method;
    std::optional<Json> immediate;              // the answer when `work` is none
    std::optional<std::string> immediate_text;  // or that answer already encoded
    Work work = Work::none;
    Json params = Json::object();
    bool modern = false;  // decorate the result for 2026-07-28
    rt::CancellationToken cancel;
    // Weak, so an unanswered exchange does not keep the session alive.
    std::weak_ptr<SessionCore> session;
    // Stays empty for an exchange that was never recorded; the destructor relies on that.
    std::string key;        // the id's JSON text, in the session's running map
    std::size_t shard = 0;  // which of the running map's shards holds it
    // Set by the first call that asks for an answer, in either form; later calls get nothing, so
    // stored values may be moved out.
    std::atomic<bool> answered{false};

    ~ExchangeState();
};

// One session's state, shared by every request on it. The era and the
// initialisation state are read on every request without a lock; their
// changes (and the version) are made under `mutex`. The running requests are
// split into shards, one per accepting thread (ids repeat, and many clients
// may share one session, so the id cannot spread them), so concurrent calls
// on different workers do not meet on one lock; a cancel by id looks in every
// shard. No shared pointer is dropped while a shard is held.
struct SessionCore {
    std::shared_ptr<Handler> handler;
    mutable std::mutex mutex;
    std::atomic<Era> era{Era::undecided};
    std::atomic<InitState> init{InitState::none};
    std::string version;

    struct Running {
        // Only compared, to tell apart entries with equal keys, and never followed.
        const ExchangeState* exchange;
        std::weak_ptr<ExchangeState> live;
    };
    struct alignas(64) RunningShard {  // a cache line each
        std::mutex lock;
        // A multimap because a client may reuse an id while the first request still runs; both
        // entries are kept and a cancel reaches both.
        std::multimap<std::string, Running> requests;
    };
    static constexpr std::size_t kRunningShards = 16;
    std::array<RunningShard, kRunningShards> running;

    // Numbers threads in order of first use, counted across all sessions. With 16 shards the 17th
    // thread gets 16 % 16 = 0 and shares the first thread's shard, which costs contention but not
    // correctness.
    static std::size_t this_thread_shard() {
        static std::atomic<std::size_t> next{0};
        thread_local const std::size_t mine = next.fetch_add(1) % kRunningShards;
        return mine;
    }

    // The key must be set before this call. The shard index is stored in the state because the
    // answer may finish on another thread, whose own index would point to the wrong shard.
    void record(const std::shared_ptr<ExchangeState>& state) {
        state->shard = this_thread_shard();
        RunningShard& shard = running[state->shard];
        std::lock_guard hold(shard.lock);
        shard.requests.emplace(state->key, Running{state.get(), state});
    }

    // Takes a raw pointer because the destructor calls it, when no shared pointer can be made any
    // more. Finding no entry is normal: the answer removes it first and the destructor then asks
    // again.
    void forget(const std::string& key, const ExchangeState* state) {
        RunningShard& shard = running[state->shard];
        std::lock_guard hold(shard.lock);
        auto [first, last] = shard.requests.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (it->second.exchange == state) {
                shard.requests.erase(it);
                return;
            }
        }
    }

    void cancel_key(const std::string& key) {
        // Declared outside the locks so that these references outlive them. Dropping the last
        // reference runs the destructor, which locks the same shard through forget and would
        // deadlock if done under the lock.
        std::vector<std::shared_ptr<ExchangeState>> hit;
        for (RunningShard& shard : running) {
            std::lock_guard hold(shard.lock);
            auto [first, last] = shard.requests.equal_range(key);
            for (auto it = first; it != last; ++it) {
                if (auto live = it->second.live.lock()) hit.push_back(std::move(live));
            }
        }
        for (auto& state : hit) state->cancel.cancel();
    }

    void cancel_all() {
        std::vector<std::shared_ptr<ExchangeState>> hit;
        for (RunningShard& shard : running) {
            std::lock_guard hold(shard.lock);
            for (auto& [key, entry] : shard.requests) {
                if (auto live = entry.live.lock()) hit.push_back(std::move(live));
            }
        }
        // Cancelled only after all locks are released, so whatever a cancellation sets off may
        // enter the running map again.
        for (auto& state : hit) state->cancel.cancel();
    }

    // Moves `from` to `to` when the state is still `from`.
    void advance_init(InitState from, InitState to) {
        // Read first: the common case is no change, and a read leaves the
        // line shared between the threads.
        if (init.load() == from) init.compare_exchange_strong(from, to);
    }
};

// An exchange dropped without being answered leaves the running map here.
ExchangeState::~ExchangeState() {
    // A recorded exchange has a key that is never empty, since even an empty string id is dumped
    // with its quotes.
    if (key.empty()) return;
    // When the session is already gone its map went with it, and there is nothing to remove.
    if (auto core = session.lock()) core->forget(key, this);
}

}  // namespace detail

namespace {

using detail::ExchangeState;
using detail::Work;

struct ServerIdentity {
    Json server_info = Json::object();
    Json capabilities = Json::object();
    std::optional<Json> instructions;
};

// Splits the handler's single info object in three: capabilities and instructions are taken out
// and every other key becomes server info. Either of the two with the wrong type is dropped
// silently, and info that is not an object gives empty objects.
ServerIdentity identity_of(Handler& handler) {
    Json info = handler.server_info();
    ServerIdentity identity;
    if (!info.is_object()) return identity;
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it.key() == "capabilities") {
            if (it->is_object()) identity.capabilities = *it;
        } else if (it.key() == "instructions") {
            if (it->is_string()) identity.instructions = *it;
        } else {
            identity.server_info[it.key()] = *it;
        }
    }
    return identity;
}

RpcError method_not_found(const std::string& method) {
    return RpcError{rpc_code::method_not_found, method, std::nullopt};
}

RpcError invalid_params(std::string message) {
    return RpcError{rpc_code::invalid_params, std::move(message), std::nullopt};
}

// Echoes a known legacy revision and answers anything else, including a value that is not a
// string, with the newest legacy one. It never fails; the client sees from the reply which version
// was chosen.
std::string negotiate(const Json& requested) {
    if (requested.is_string()) {
        const auto& text = requested.get_ref<const std::string&>();
        for (auto known : kLegacyRevisions) {
            if (text == known) return text;
        }
    }
    return std::string(kNewestLegacyRevision);
}

// Tests only that the key is present, not its value. A malformed version thus still counts as
// modern and gets a precise error from check_modern_meta instead of being treated as legacy.
bool carries_modern_version(const Json& params) {
    if (!params.is_object()) return false;
    auto meta = params.find("_meta");
    return meta != params.end() && meta->is_object() && meta->contains(std::string(kMetaProtocolVersion));
}

// Adds the fields a modern result carries. The result type and server info overwrite what the
// handler set, while its other _meta entries, ttlMs and cacheScope are kept.
void decorate_modern(Json& result, const Json& server_info, bool list_result) {
    if (!result.is_object()) return;
    result["resultType"] = "complete";
    // Creates a null entry when the key is missing, which the next line turns into an object.
    Json& meta = result["_meta"];
    if (!meta.is_object()) meta = Json::object();
    meta[std::string(kMetaServerInfo)] = server_info;
    if (list_result) {
        if (!result.contains("ttlMs")) result["ttlMs"] = 0;
        if (!result.contains("cacheScope")) result["cacheScope"] = "private";
    }
}

// Validates tools/call params; nullopt when they are usable.
std::optional<RpcError> check_call_params(const Json& params) {
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) return invalid_params("Invalid params: name must be a string");
    auto arguments = params.find("arguments");
    // Null arguments pass here and reach the handler as no arguments.
    if (arguments != params.end() && !arguments->is_object() && !arguments->is_null()) {
        return invalid_params("Invalid params: arguments must be an object");
    }
    return std::nullopt;
}

}  // namespace

// Checks the version's presence, then its value, then the client capabilities, and reports the
// first failure. A missing _meta shows up as a missing version.
std::optional<RpcError> check_modern_meta(const Json& params) {
    const Json* meta = nullptr;
    if (params.is_object()) {
        auto it = params.find("_meta");
        if (it != params.end() && it->is_object()) meta = &*it;
    }
    auto field = [&](std::string_view key) -> const Json* {
        if (!meta) return nullptr;
        auto it = meta->find(std::string(key));
        return it == meta->end() ? nullptr : &*it;
    };
    const Json* version = field(kMetaProtocolVersion);
    if (!version || !version->is_string()) {
        return invalid_params("Invalid params: _meta is missing " + std::string(kMetaProtocolVersion));
    }
    if (*version != kModernRevision) {
        // The error data lists the supported revision beside the requested one, so a client can
        // choose again without another query.
        return RpcError{rpc_code::unsupported_protocol_version,
                        "Unsupported protocol version: " + version->get<std::string>(),
                        Json{{"supported", Json::array({kModernRevision})}, {"requested", *version}}};
    }
    const Json* capabilities = field(kMetaClientCapabilities);
    if (!capabilities || !capabilities->is_object()) {
        return invalid_params("Invalid params: _meta is missing " + std::string(kMetaClientCapabilities));
    }
    return std::nullopt;
}

// ---- Exchange ----

Exchange::Exchange(std::shared_ptr<detail::ExchangeState> state) : state_(std::move(state)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;

Exchange::~Exchange() = default;

MessageKind Exchange::kind() const { return state_->kind; }
bool Exchange::is_request() const { return state_->kind == MessageKind::request; }
const Json& Exchange::id() const { return state_->id; }
const std::string& Exchange::method() const { return state_->method; }
// Also true for notifications and responses, where asking for the answer gives nothing.
bool Exchange::is_immediate() const { return state_->work == Work::none; }
// True only for a tool list that the handler had ready as text.
bool Exchange::is_encoded() const { return state_->immediate_text.has_value(); }
bool Exchange::watches_cancel() const { return state_->work == Work::call_tool; }
// Affects pending work only; an answer stored at acceptance is still given.
void Exchange::cancel() { state_->cancel.cancel(); }

// The coroutine receives its own reference to the state, so it can go on after this Exchange is
// moved or destroyed.
boost::asio::awaitable<std::optional<Json>> Exchange::answer() { return answer_of(state_); }

boost::asio::awaitable<std::optional<std::string>> Exchange::answer_text() { return answer_text_of(state_); }

boost::asio::awaitable<std::optional<std::string>> Exchange::answer_text_of(
    std::shared_ptr<detail::ExchangeState> state) {
    if (state->answered.exchange(true)) co_return std::nullopt;
    if (state->immediate_text) co_return std::move(state->immediate_text);
    if (state->work == Work::none) {
        if (!state->immediate) co_return std::nullopt;
        co_return encode_compact(*state->immediate);
    }
    // Even when text is asked for, errors, tool lists and modern results come back as Json and are
    // encoded below.
    auto response = co_await respond(std::move(state), true);
    if (!response) co_return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*response)) co_return std::move(*text);
    co_return encode_compact(std::get<Json>(*response));
}

boost::asio::awaitable<std::optional<Json>> Exchange::answer_of(std::shared_ptr<detail::ExchangeState> state) {
    if (state->answered.exchange(true)) co_return std::nullopt;
    if (state->immediate_text) co_return Json::parse(*state->immediate_text);
    if (state->work == Work::none) co_return std::move(state->immediate);
    // Without the text option only Json comes back, so the std::get below cannot throw.
    auto response = co_await respond(std::move(state), false);
    if (!response) co_return std::nullopt;
    co_return std::move(std::get<Json>(*response));
}

// Runs the pending work and builds its response. Gives nullopt when the session is gone or the
// request was cancelled before or during the work; other failures become error responses.
boost::asio::awaitable<std::optional<Exchange::Response>> Exchange::respond(
    std::shared_ptr<detail::ExchangeState> state, bool as_text) {
    auto session = state->session.lock();
    if (!session) co_return std::nullopt;
    // An answer abandoned half-way (its task dropped, an HTTP client gone)
    // counts as a cancellation of the request.
    struct Forget {
        // References are enough because the guard is declared after the session pointer and so is
        // destroyed before it, while the core is still held.
        std::shared_ptr<detail::SessionCore>& session;
        std::shared_ptr<ExchangeState>& state;
        bool finished = false;
        ~Forget() {
            if (!finished) state->cancel.cancel();
            // Removes the entry as soon as answering ends, so a late cancel does not find a
            // request whose state is merely still held.
            session->forget(state->key, state.get());
        }
    } forget{session, state};
    std::shared_ptr<Handler> handler = session->handler;
    // Cancelled before it began: the handler is not called.
    if (state->cancel.is_cancelled()) co_return std::nullopt;

    std::optional<Response> response;
    try {
        if (state->work == Work::list_tools) {
            ListToolsOutcome outcome = co_await handler->list_tools(state->params);
            if (!outcome) {
                response = error_response(state->id, outcome.error());
            } else {
                Json result = *std::move(outcome);
                if (state->modern) decorate_modern(result, identity_of(*handler).server_info, true);
                response = result_response(state->id, std::move(result));
            }
        } else {
            std::optional<Json> arguments;
            if (auto it = state->params.find("arguments"); it != state->params.end() && it->is_object()) {
                arguments = std::move(*it);  // read once
            }
            // Acceptance checked that the name is a string, so this conversion cannot fail on its
            // type.
            std::string name = state->params["name"].get<std::string>();
            // A modern result must be decorated as Json first, so only legacy calls can take the
            // text path.
            if (as_text && !state->modern) {
                // The result's text goes into the response as it is.
                std::string result =
                    co_await handler->call_tool_text(std::move(name), std::move(arguments), state->cancel);
                std::string text;
                // The fixed parts take 33 characters, which leaves 31 for the id before the string
                // has to grow.
                text.reserve(result.size() + 64);
                text += "{\"id\":";
                append_compact(text, state->id);
                text += ",\"jsonrpc\":\"2.0\",\"result\":";
                // Not parsed or checked here, so the handler must return one complete JSON value.
                // With id 7 and result {} the text is {"id":7,"jsonrpc":"2.0","result":{}}.
                text += result;
                text += '}';
                response = std::move(text);
            } else {
                Json result = co_await handler->call_tool(std::move(name), std::move(arguments), state->cancel);
                if (state->modern) decorate_modern(result, identity_of(*handler).server_info, false);
                response = result_response(state->id, std::move(result));
            }
        }
    } catch (const boost::system::system_error& failure) {
        // The request's own task is being dropped: let it unwind.
        if (failure.code() == boost::asio::error::operation_aborted) throw;
        response = error_response(state->id, RpcError{rpc_code::internal_error, "Internal error", std::nullopt});
    } catch (const std::exception&) {
        // The exception's own text is not passed on to the client.
        response = error_response(state->id, RpcError{rpc_code::internal_error, "Internal error", std::nullopt});
    }
    // Set for error responses too, so that the guard does not cancel a request that ran to its
    // end.
    forget.finished = true;
    // A request its client cancelled gets no response at all.
    if (state->cancel.is_cancelled()) co_return std::nullopt;
    co_return response;
}

// ---- ServerSession ----

ServerSession::ServerSession(std::shared_ptr<Handler> handler) : core_(std::make_shared<detail::SessionCore>()) {
    // From here on the handler is never null, and the other methods use it without checking.
    if (!handler) throw std::invalid_argument("ServerSession needs a handler");
    core_->handler = std::move(handler);
}

// An answer in progress holds the core itself and can unwind after this; its token is cancelled,
// so it gives no response.
ServerSession::~ServerSession() { cancel_all(); }

Handler& ServerSession::handler() const { return *core_->handler; }

Era ServerSession::era() const { return core_->era.load(); }

InitState ServerSession::init_state() const { return core_->init.load(); }

// Empty until a handshake or the first valid modern request. Copied under the lock because the
// string can change.
std::string ServerSession::protocol_version() const {
    std::lock_guard hold(core_->mutex);
    return core_->version;
}

void ServerSession::cancel_request(const Json& id) {
    // Must encode the id just as accept_decoded does for the key. The number 5 and the string "5"
    // stay distinct, since the string keeps its quotes. Invalid ids are ignored.
    if (is_valid_id(id)) core_->cancel_key(id.dump());
}

void ServerSession::cancel_all() { core_->cancel_all(); }

Exchange ServerSession::accept_text(std::string_view text) { return accept_decoded(decode_message(text)); }

Exchange ServerSession::accept(const Json& value) { return accept_decoded(decode_message(value)); }

Exchange ServerSession::accept(Json&& value) { return accept_decoded(decode_message(std::move(value))); }

// Sorts a message by kind, then a request by era, then by method. All paths return an Exchange;
// only requests that pass their checks and still need the handler's coroutine reach the end and
// are recorded.
Exchange ServerSession::accept_decoded(std::variant<Message, Rejected> decoded) {
    auto state = std::make_shared<ExchangeState>();
    if (auto* rejected = std::get_if<Rejected>(&decoded)) {
        // Marked as a request so that the caller treats the prepared error as a reply to send.
        state->kind = MessageKind::request;
        state->immediate = std::move(rejected->response);
        return Exchange(std::move(state));
    }
    Message& message = std::get<Message>(decoded);
    state->kind = message.kind;
    state->method = message.method;

    // Nothing is stored, so a response yields no answer.
    if (message.kind == MessageKind::response) return Exchange(std::move(state));

    if (message.kind == MessageKind::notification) {
        if (message.method == "notifications/cancelled") {
            if (message.params && message.params->is_object()) {
                auto id = message.params->find("requestId");
                if (id != message.params->end()) cancel_request(*id);
            }
        } else if (message.method == "notifications/initialized") {
            // Has an effect only after initialize; arriving earlier, it leaves the state at none.
            core_->advance_init(InitState::initializing, InitState::ready);
        }
        return Exchange(std::move(state));
    }

    // A request.
    state->id = message.id;
    // The message is this exchange's own: its params move, never copied.
    Json params = message.params ? std::move(*message.params) : Json::object();
    // Hands the state over, so a caller must return the result at once and not touch the state
    // again.
    auto answer_now = [&](Json response) {
        // An answer given now is the whole exchange, whatever work the method
        // had been marked for.
        state->work = Work::none;
        state->immediate = std::move(response);
        return Exchange(std::move(state));
    };
    auto fail = [&](const RpcError& error) { return answer_now(error_response(message.id, error)); };

    // Read once, so the whole request is judged by one era even if another thread settles it
    // meanwhile.
    const Era era = core_->era.load();
    const std::string& method = message.method;
    // While undecided, a tools/list whose _meta names a version is modern and one without it is
    // legacy. In the legacy era the _meta version is ignored. In the modern era even initialize
    // must pass the modern checks, and then ends as method not found.
    const bool modern_request = era == Era::modern || (era == Era::undecided &&
                                                       (method == "server/discover" || carries_modern_version(params)));

    if (modern_request) {
        if (auto error = check_modern_meta(params)) return fail(*error);
        // Once the session is modern and ready, requests skip the lock.
        if (era != Era::modern || core_->init.load() != InitState::ready) {
            // Only a request that passes the checks chooses the era, so a
            // dual-era client's failed probe can still fall back to initialize.
            std::lock_guard hold(core_->mutex);
            // Checked again under the lock, because another request may have chosen an era since
            // the read above. If legacy won, the session's version and state stay as they are.
            if (core_->era == Era::undecided) {
                core_->version = std::string(kModernRevision);
                core_->era = Era::modern;
            }
            if (core_->era == Era::modern) core_->init = InitState::ready;
        }
        if (method == "server/discover") {
            ServerIdentity identity = identity_of(*core_->handler);
            Json result = {{"supportedVersions", Json::array({kModernRevision})},
                           {"capabilities", identity.capabilities}};
            if (identity.instructions) result["instructions"] = *identity.instructions;
            decorate_modern(result, identity.server_info, true);
            return answer_now(result_response(message.id, std::move(result)));
        }
        state->modern = true;
    } else {
        if (method == "initialize") {
            // Failing here leaves the era undecided.
            if (!params.is_object() || !params.contains("protocolVersion")) {
                return fail(invalid_params("Invalid params: protocolVersion is required"));
            }
            ServerIdentity identity = identity_of(*core_->handler);
            const std::string version = negotiate(params["protocolVersion"]);
            Json result = {{"protocolVersion", version},
                           {"capabilities", identity.capabilities},
                           {"serverInfo", identity.server_info}};
            if (identity.instructions) result["instructions"] = *identity.instructions;
            {
                std::lock_guard hold(core_->mutex);
                if (core_->era == Era::undecided) core_->era = Era::legacy;
                core_->version = version;
                // Moves only from none, so a repeated initialize changes the version but does not
                // take a ready session back.
                core_->advance_init(InitState::none, InitState::initializing);
            }
            return answer_now(result_response(message.id, std::move(result)));
        }
        // Any request after the handshake shows the client is past it.
        core_->advance_init(InitState::initializing, InitState::ready);
        // Legacy only; a modern ping that passes its checks gets method not found.
        if (method == "ping") return answer_now(result_response(message.id, Json::object()));
    }

    if (method == "tools/list") {
        // Modern lists need decorating and bad params need their error, so both skip the ready
        // text.
        if (!state->modern && params.is_object()) {
            if (auto ready = core_->handler->ready_tool_list()) {
                // The keys in the order the encoder writes them: id, jsonrpc, result.
                std::string text = "{\"id\":";
                text += encode_compact(message.id);
                text += ",\"jsonrpc\":\"2.0\",\"result\":";
                text += *ready;
                text += '}';
                state->immediate_text = std::move(text);
                // Returned without being recorded: nothing is left to run, so nothing could be
                // cancelled.
                return Exchange(std::move(state));
            }
        }
        state->work = Work::list_tools;
    } else if (method == "tools/call") {
        if (!params.is_object()) return fail(invalid_params("Invalid params: expected an object"));
        if (auto error = check_call_params(params)) return fail(*error);
        state->work = Work::call_tool;
    } else {
        return fail(method_not_found(method));
    }
    // Catches tools/list with params such as an array; tools/call has already been checked.
    if (!params.is_object()) return fail(invalid_params("Invalid params: expected an object"));
    state->params = std::move(params);
    state->session = core_;
    // Session and key must be set before recording: the map copies the key, and the destructor
    // needs both to remove the entry. From then on a cancel by id can reach this exchange, even
    // before its answer is asked for.
    state->key = message.id.dump();
    core_->record(state);
    return Exchange(std::move(state));
}

}  // namespace mcp_protocol
