/*
 * Exercises ServerSession directly, without a transport: a message goes to accept(), and the
 * answer() of the exchange it returns yields a response or nothing. The first successful
 * initialize or modern request settles the session's era, and that decides which methods, metadata
 * and result fields apply afterwards. Tests therefore begin by putting the session in the era they
 * need, or use a new session. The cancellation tests run answers as background tasks and wait for
 * the handler's signal before they cancel.
 */
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp_protocol/session.hpp"
#include "runtime/task.hpp"
#include "test_handler.hpp"

namespace {

using mcp_protocol::Era;
using mcp_protocol::InitState;
using mcp_protocol::Json;
using mcp_protocol::ServerSession;
using test_support::TestHandler;

// The version and capabilities entries are required in the modern era, as
// ModernMetadataChecksTable shows by leaving each of them out.
const Json kModernMeta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                          {"io.modelcontextprotocol/clientCapabilities", Json::object()},
                          {"io.modelcontextprotocol/clientInfo", {{"name", "t"}, {"version", "1"}}}};

// Without params the member is left out altogether, which is not the same message as one with a
// null params.
Json request(Json id, const std::string& method, std::optional<Json> params = std::nullopt) {
    Json message = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
    if (params) message["params"] = *params;
    return message;
}

// Replaces a _meta already present in params. These must be an object or null, because the library
// throws when another type is indexed by a key.
Json modern(Json id, const std::string& method, Json params = Json::object()) {
    params["_meta"] = kModernMeta;
    return request(std::move(id), method, std::move(params));
}

Json notification(const std::string& method, std::optional<Json> params = std::nullopt) {
    Json message = {{"jsonrpc", "2.0"}, {"method", method}};
    if (params) message["params"] = *params;
    return message;
}

// Takes the message in and blocks until its answer is settled, so session state can be checked
// right after. The result is nullopt when no response is due.
std::optional<Json> ask(ServerSession& session, const Json& message) {
    return rt::block_on(session.accept(message).answer());
}

// Uses id 1 each time; the tests that call it look at the result and not at the id.
Json initialize(const std::string& version) {
    return request(1, "initialize",
                   Json{{"protocolVersion", version},
                        {"capabilities", Json::object()},
                        {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
}

// The session is built from handler, so handler must stay declared first. Both share the one
// TestHandler, which lets a test change its behaviour or read its counters while the session is in
// use.
struct Fixture : ::testing::Test {
    std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
    ServerSession session{handler};

    // Leaves the session ready in the legacy era with revision 2025-06-18. The answers are
    // dropped, as the handshake has its own tests.
    void start_legacy() {
        ask(session, initialize("2025-06-18"));
        ask(session, notification("notifications/initialized"));
    }
};

// ---- JSON-RPC ----

TEST(JsonRpc, UnreadableMessagesGetTheLibrarysErrors) {
    struct Case {
        std::string text;
        int code;
        Json id;
    };
    // The id is returned when it can be read, so 7 and "x" come back although the rest of the
    // message is wrong. Fractions and booleans are not valid ids and give null, as do texts that
    // are not a JSON object.
    const std::vector<Case> cases = {
        {"{not json", -32700, nullptr},
        {"[1,2]", -32600, nullptr},
        {"42", -32600, nullptr},
        {R"({"id":7,"method":"ping"})", -32600, 7},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, nullptr},
        {R"({"jsonrpc":"2.0","id":"x","method":3})", -32600, "x"},
    };
    // One session takes the whole table, so an unreadable message must not spoil it for the next.
    ServerSession session(std::make_shared<TestHandler>());
    for (const auto& c : cases) {
        auto response = rt::block_on(session.accept_text(c.text).answer());
        ASSERT_TRUE(response) << c.text;
        EXPECT_EQ((*response)["error"]["code"], c.code) << c.text;
        EXPECT_EQ((*response)["id"], c.id) << c.text;
        EXPECT_EQ((*response)["jsonrpc"], "2.0");
    }
}

// Ids must keep both type and value. 9007199254740993 is 2^53 + 1, which a double cannot hold, and
// the last one is the largest unsigned 64-bit number.
TEST(JsonRpc, IdsComeBackExactly) {
    ServerSession session(std::make_shared<TestHandler>());
    for (const Json& id :
         {Json("abc"), Json(""), Json(0), Json(-12), Json(9007199254740993LL), Json(18446744073709551615ULL)}) {
        auto response = ask(session, request(id, "ping"));
        ASSERT_TRUE(response);
        // Compares the text because the library's == treats numbers of different types as equal,
        // so 0 would match 0.0.
        EXPECT_EQ((*response)["id"].dump(), id.dump());
    }
}

TEST(JsonRpc, CompactEncodingHasNoLineBreaks) {
    // Neither string contains a space, so one found in the output could only come from the
    // formatting. The lone 0xff byte is invalid UTF-8 and must not make the encoder throw.
    Json message = {{"text", "two\nlines"}, {"bad", std::string("\xff", 1)}};
    std::string text = mcp_protocol::encode_compact(message);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(JsonRpc, NotificationsAndResponsesGetNoAnswer) {
    ServerSession session(std::make_shared<TestHandler>());
    EXPECT_FALSE(ask(session, notification("notifications/whatever")));
    // Has an id but a result in place of a method, so it is a response and not a request to
    // answer.
    EXPECT_FALSE(ask(session, Json{{"jsonrpc", "2.0"}, {"id", 5}, {"result", Json::object()}}));
}

// ---- legacy era ----

TEST_F(Fixture, InitializeNegotiatesTheLegacyRevisions) {
    // A known legacy revision is returned as asked. Others get 2025-11-25, and that includes
    // 2026-07-28, which cannot be reached through initialize.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"1999-01-01", "2025-11-25"},
    };
    for (const auto& [asked, answered] : cases) {
        // The era sticks once chosen, so each version is asked of a new session.
        ServerSession fresh(handler);
        auto response = ask(fresh, initialize(asked));
        ASSERT_TRUE(response);
        // The whole result is compared, so modern fields such as resultType or _meta would make
        // this fail.
        const Json expected = {{"protocolVersion", answered},
                               {"capabilities", {{"tools", Json::object()}}},
                               {"serverInfo", {{"name", "test-server"}, {"version", "1.2.3"}}},
                               {"instructions", "Use the echo tool."}};
        EXPECT_EQ((*response)["result"], expected) << asked;
        EXPECT_EQ(fresh.era(), Era::legacy);
        EXPECT_EQ(fresh.protocol_version(), answered);
    }
}

TEST_F(Fixture, InitializationPassesThroughItsStates) {
    EXPECT_EQ(session.init_state(), InitState::none);
    ask(session, initialize("2025-11-25"));
    EXPECT_EQ(session.init_state(), InitState::initializing);
    // The initialize answer alone does not make the session ready; the client's notification does.
    ask(session, notification("notifications/initialized"));
    EXPECT_EQ(session.init_state(), InitState::ready);
}

TEST_F(Fixture, LegacyAnswersTable) {
    start_legacy();
    struct Case {
        Json message;
        Json expected;  // the whole response
    };
    const Json tools = {{"tools", Json::array({Json{{"name", "echo"},
                                                    {"description", "Answers its arguments"},
                                                    {"inputSchema", {{"type", "object"}}}}})}};
    // The error message is the bare name of the method that was asked for.
    auto not_found = [](int id, const std::string& method) {
        return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", method}}}};
    };
    // The cursor in request 4 changes nothing: the full list comes back. Request 7 shows a failing
    // call reported with a general message, and request 8 a params value that is not an object.
    std::vector<Case> cases = {
        {request(2, "ping"), {{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}},
        {request(3, "tools/list"), {{"jsonrpc", "2.0"}, {"id", 3}, {"result", tools}}},
        {request(4, "tools/list", Json{{"cursor", "abc"}}), {{"jsonrpc", "2.0"}, {"id", 4}, {"result", tools}}},
        {request(5, "tools/call", Json{{"name", "echo"}, {"arguments", {{"a", 1}}}}),
         {{"jsonrpc", "2.0"}, {"id", 5}, {"result", TestHandler::text_result(R"({"a":1})", false)}}},
        {request(6, "tools/call", Json{{"name", "echo"}}),
         {{"jsonrpc", "2.0"}, {"id", 6}, {"result", TestHandler::text_result("no arguments", false)}}},
        {request(7, "tools/call", Json{{"name", "fail"}}),
         {{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32603}, {"message", "Internal error"}}}}},
        {request(8, "tools/list", Json(7)),
         {{"jsonrpc", "2.0"},
          {"id", 8},
          {"error", {{"code", -32602}, {"message", "Invalid params: expected an object"}}}}},
    };
    int id = 10;
    // Adds 17 methods with ids 10 to 26. server/discover is among them because a legacy session
    // does not offer it, though it is the usual first request of a modern one.
    for (const char* method : {"prompts/list", "prompts/get", "resources/list", "resources/templates/list",
                               "resources/read", "resources/subscribe", "resources/unsubscribe", "completion/complete",
                               "logging/setLevel", "tasks/get", "tasks/update", "tasks/cancel", "skills/list",
                               "skills/get", "resources/directory/read", "server/discover", "no/such/method"}) {
        cases.push_back({request(id, method), not_found(id, method)});
        ++id;
    }
    for (const auto& c : cases) {
        auto response = ask(session, c.message);
        ASSERT_TRUE(response) << c.message.dump();
        EXPECT_EQ(*response, c.expected) << c.message.dump();
    }
}

TEST_F(Fixture, BadToolsCallParamsAreInvalidParams) {
    start_legacy();
    // The null entry stands for a request with no params member, see the condition below. The
    // others are an array, a missing name, a name that is not a string, and arguments that are not
    // an object.
    for (const Json& params : {Json(nullptr), Json::array(), Json{{"arguments", Json::object()}}, Json{{"name", 3}},
                               Json{{"name", "echo"}, {"arguments", "text"}}}) {
        Json message = request(1, "tools/call");
        if (!params.is_null()) message["params"] = params;
        auto response = ask(session, message);
        ASSERT_TRUE(response);
        EXPECT_EQ((*response)["error"]["code"], -32602) << params.dump();
    }
}

TEST_F(Fixture, ListToolsErrorFromTheHandlerIsSentAsIs) {
    // Unlike the failing tools/call, whose error is reported as "Internal error", a list error
    // keeps the handler's own message.
    handler->list_fails = true;
    start_legacy();
    auto response = ask(session, request(9, "tools/list"));
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["error"], (Json{{"code", -32603}, {"message", "The list is not ready."}}));
}

// Requests without modern metadata are served while the era is undecided and do not settle it, so
// initialize can still do so afterwards.
TEST_F(Fixture, PingAndToolsWorkBeforeInitializeWithoutChoosingTheEra) {
    EXPECT_EQ((*ask(session, request(1, "ping")))["result"], Json::object());
    EXPECT_TRUE((*ask(session, request(2, "tools/list"))).contains("result"));
    EXPECT_EQ(session.era(), Era::undecided);
    ask(session, initialize("2025-11-25"));
    EXPECT_EQ(session.era(), Era::legacy);
}

// After the handshake the metadata no longer matters: tools/list gives the plain legacy result and
// server/discover is an unknown method.
TEST_F(Fixture, ALegacySessionIgnoresModernMetadata) {
    start_legacy();
    auto response = ask(session, modern(3, "tools/list"));
    ASSERT_TRUE(response);
    EXPECT_FALSE((*response)["result"].contains("resultType"));
    EXPECT_EQ((*ask(session, modern(4, "server/discover")))["error"]["code"], -32601);
}

// ---- modern era ----

TEST_F(Fixture, ServerDiscoverDescribesTheServer) {
    auto response = ask(session, modern("d", "server/discover"));
    ASSERT_TRUE(response);
    // A braced list holding one string becomes a JSON array here, so supportedVersions is expected
    // as a list with one entry.
    const Json expected = {
        {"resultType", "complete"},
        {"supportedVersions", {"2026-07-28"}},
        {"capabilities", {{"tools", Json::object()}}},
        {"instructions", "Use the echo tool."},
        {"_meta", {{"io.modelcontextprotocol/serverInfo", {{"name", "test-server"}, {"version", "1.2.3"}}}}},
        {"ttlMs", 0},
        {"cacheScope", "private"}};
    EXPECT_EQ((*response)["result"], expected);
    EXPECT_EQ(session.era(), Era::modern);
    // One request takes the session straight to ready, without passing through a separate
    // notification.
    EXPECT_EQ(session.init_state(), InitState::ready);
    EXPECT_EQ(session.protocol_version(), "2026-07-28");
}

TEST_F(Fixture, ModernResultsCarryTypeAndServerIdentity) {
    const Json server_meta = {{"io.modelcontextprotocol/serverInfo", {{"name", "test-server"}, {"version", "1.2.3"}}}};
    auto list = ask(session, modern(1, "tools/list"));
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["result"]["resultType"], "complete");
    EXPECT_EQ((*list)["result"]["ttlMs"], 0);
    EXPECT_EQ((*list)["result"]["cacheScope"], "private");
    EXPECT_EQ((*list)["result"]["_meta"], server_meta);
    EXPECT_EQ((*list)["result"]["tools"][0]["name"], "echo");

    auto call = ask(session, modern(2, "tools/call", Json{{"name", "echo"}, {"arguments", {{"x", "y"}}}}));
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["result"]["resultType"], "complete");
    EXPECT_EQ((*call)["result"]["_meta"], server_meta);
    EXPECT_EQ((*call)["result"]["content"][0]["text"], R"({"x":"y"})");
    // The caching fields appear on the list result above but not on the result of a call.
    EXPECT_FALSE((*call)["result"].contains("ttlMs"));
}

TEST_F(Fixture, ModernMetadataChecksTable) {
    // Settles the modern era first. On an undecided session a tools/list without _meta is simply
    // served, so the first case would not give an error.
    ask(session, modern(0, "server/discover"));
    struct Case {
        std::string name;
        Json meta;  // null: no _meta at all
        int code;
    };
    // Missing or mistyped metadata is an invalid params error, while a well-formed but unsupported
    // version has its own code, -32022.
    const std::vector<Case> cases = {
        {"no _meta", nullptr, -32602},
        {"no version", {{"io.modelcontextprotocol/clientCapabilities", Json::object()}}, -32602},
        {"no capabilities", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}, -32602},
        {"capabilities not an object",
         {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}, {"io.modelcontextprotocol/clientCapabilities", 1}},
         -32602},
        {"unknown version",
         {{"io.modelcontextprotocol/protocolVersion", "2099-01-01"},
          {"io.modelcontextprotocol/clientCapabilities", Json::object()}},
         -32022},
    };
    for (const auto& c : cases) {
        Json message = request(5, "tools/list", Json::object());
        if (!c.meta.is_null()) message["params"]["_meta"] = c.meta;
        auto response = ask(session, message);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ((*response)["error"]["code"], c.code) << c.name;
    }
    // A version error also tells the client what it asked for and what it could use instead, so
    // that it can try again.
    Json unknown = request(6, "tools/list",
                           Json{{"_meta",
                                 {{"io.modelcontextprotocol/protocolVersion", "2099-01-01"},
                                  {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}});
    EXPECT_EQ((*ask(session, unknown))["error"]["data"],
              (Json{{"supported", {"2026-07-28"}}, {"requested", "2099-01-01"}}));
}

TEST_F(Fixture, ModernHasNoPingOrInitialize) {
    ask(session, modern(0, "server/discover"));
    // The requests carry valid metadata, so the error is about the method alone. ping and
    // initialize do exist in the legacy era.
    for (const char* method : {"ping", "initialize", "prompts/list", "subscriptions/listen"}) {
        auto response = ask(session, modern(1, method));
        ASSERT_TRUE(response);
        EXPECT_EQ((*response)["error"], (Json{{"code", -32601}, {"message", method}})) << method;
    }
}

TEST_F(Fixture, AFailedModernProbeLeavesTheEraOpenForInitialize) {
    // The metadata is complete except that its version is not supported, so the request fails
    // before it can settle the era. A client can therefore fall back to initialize on the same
    // session.
    Json probe = request(1, "server/discover",
                         Json{{"_meta",
                               {{"io.modelcontextprotocol/protocolVersion", "2030-01-01"},
                                {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}});
    EXPECT_EQ((*ask(session, probe))["error"]["code"], -32022);
    EXPECT_EQ(session.era(), Era::undecided);
    auto response = ask(session, initialize("2025-03-26"));
    EXPECT_EQ((*response)["result"]["protocolVersion"], "2025-03-26");
    EXPECT_EQ(session.era(), Era::legacy);
}

// ---- cancellation ----

struct Cancellation : Fixture {
    // Starts a "wait" call and returns its running answer.
    rt::TaskHandle<std::optional<Json>> start_waiting_call(const Json& id) {
        // Armed before the task is spawned, so the handler's signal cannot be missed. When this
        // returns, the handler is inside the call and a cancellation will meet a running request.
        auto waiter = handler->call_started.arm();
        auto task = rt::spawn(session.accept(request(id, "tools/call", Json{{"name", "wait"}})).answer());
        rt::block_on(waiter.wait());
        return task;
    }
};

TEST_F(Cancellation, CancelledNotificationCancelsTheTokenAndSuppressesTheAnswer) {
    start_legacy();
    auto call = start_waiting_call("call-1");
    // The notification gets no response itself, and the call it names must then finish with none
    // either.
    EXPECT_FALSE(ask(session, notification("notifications/cancelled", Json{{"requestId", "call-1"}, {"reason", "x"}})));
    auto answer = call.wait().get();
    EXPECT_FALSE(answer.has_value()) << "no response for a cancelled request";
    EXPECT_EQ(handler->cancelled_calls, 1);
}

// Ids are compared by type as well as value. The string "1" and the number 2 leave call 1 running,
// and only the number 1 ends it.
TEST_F(Cancellation, OnlyTheRequestWithThatExactIdIsCancelled) {
    start_legacy();
    auto call = start_waiting_call(1);
    ask(session, notification("notifications/cancelled", Json{{"requestId", "1"}}));  // a string, not the number
    ask(session, notification("notifications/cancelled", Json{{"requestId", 2}}));
    EXPECT_FALSE(call.is_finished());
    EXPECT_EQ(handler->cancelled_calls, 0);
    ask(session, notification("notifications/cancelled", Json{{"requestId", 1}}));
    EXPECT_FALSE(call.wait().get().has_value());
}

TEST_F(Cancellation, ACancelReachesRequestsWithThatIdAcceptedOnOtherThreads) {
    // Many clients of one session, each request taken in on its own worker,
    // may use the same id; a cancel naming it ends every one of them.
    start_legacy();
    constexpr int kThreads = 3;
    // The slots exist before the threads start and each thread fills its own, so the vector never
    // grows while they write. The optional allows a slot to stay empty until then.
    std::vector<std::optional<mcp_protocol::Exchange>> exchanges(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Only accept() runs on these threads. The answers are started later from the test's
            // thread.
            exchanges[i].emplace(session.accept(request(5, "tools/call", Json{{"name", "wait"}})));
        });
    }
    // Joining first makes sure that each slot is filled before it is used below.
    for (auto& thread : threads) thread.join();
    std::vector<rt::TaskHandle<std::optional<Json>>> calls;
    for (auto& exchange : exchanges) {
        // A new waiter for each call confirms that this one is running before the next is started,
        // so all three are in progress when the cancel is sent.
        auto waiter = handler->call_started.arm();
        calls.push_back(rt::spawn(exchange->answer()));
        rt::block_on(waiter.wait());
    }
    ask(session, notification("notifications/cancelled", Json{{"requestId", 5}}));
    for (auto& call : calls) EXPECT_FALSE(call.wait().get().has_value());
    // A single notification must have reached all three calls, though they were accepted on
    // different threads with the same id.
    EXPECT_EQ(handler->cancelled_calls, kThreads);
}

TEST_F(Cancellation, ExchangeCancelAndSessionEndCancelToo) {
    start_legacy();
    auto waiter = handler->call_started.arm();
    // The test keeps the exchange itself here, because it calls cancel() on it while answer() is
    // still running in the task.
    auto exchange =
        std::make_shared<mcp_protocol::Exchange>(session.accept(request(7, "tools/call", Json{{"name", "wait"}})));
    auto task = rt::spawn(exchange->answer());
    rt::block_on(waiter.wait());
    exchange->cancel();
    EXPECT_FALSE(task.wait().get().has_value());

    auto second = start_waiting_call(8);
    // Names no request: the call is ended because the session cancels whatever it has in progress.
    session.cancel_all();
    EXPECT_FALSE(second.wait().get().has_value());
    EXPECT_EQ(handler->cancelled_calls, 2);
}

TEST_F(Cancellation, AnAbandonedAnswerCancelsItsRequestToken) {
    start_legacy();
    auto call = start_waiting_call(9);
    // Aborting drops the answer half way instead of letting it finish, so the task reports an
    // abort and not an empty answer.
    call.abort();
    EXPECT_TRUE(call.wait().aborted());
    // The handler keeps the token of its latest "wait" call. Checking it shows that work started
    // for a dropped answer is told to stop.
    ASSERT_TRUE(handler->last_wait_token);
    EXPECT_TRUE(handler->last_wait_token->is_cancelled());
}

}  // namespace
