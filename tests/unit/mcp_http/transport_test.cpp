// The streamable HTTP transport behind the gate, with raw requests: legacy
// sessions, cancelled requests, batches, the event stream, the modern
// stateless revision, and the client that goes away while its call waits at
// the page, and requests that arrive together or in pieces.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "endpoint_fixture.hpp"

namespace {

using namespace endpoint_test;
using nlohmann::json;

// Throws on a body that is not JSON, which gtest reports as a failure of the running test.
json body_of(const raw_http::Response& r) { return json::parse(r.body); }

// Always writes an id and params, with {} as the default, so notifications, which must have no id,
// are written out by hand in the tests.
std::string rpc(int id, const std::string& method, json params = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

Headers in_session(const std::string& id) { return post_headers({{"Mcp-Session-Id", id}}); }

// Walks one session through its life in order: initialize hands out the id, the notification
// completes the handshake, tools/list uses the session, DELETE ends it, and the same request as
// before is then refused.
TEST(LegacySession, InitializeUseAndDelete) {
    Endpoint endpoint;
    raw_http::Connection c(endpoint.port);  // one keep-alive connection throughout
    c.send(request("POST", "/mcp", post_headers(), initialize_body()));
    auto init = c.read();
    ASSERT_TRUE(init);
    ASSERT_EQ(init->status, 200);
    EXPECT_EQ(init->header("Content-Type"), "application/json");
    const std::string id = init->header("Mcp-Session-Id");
    // The id is exactly 32 lowercase hex digits; regex_match has to cover the whole string, so
    // anything before or after them fails too.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_EQ(body_of(*init)["result"]["protocolVersion"], "2025-06-18");

    c.send(request("POST", "/mcp", in_session(id), R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    auto notified = c.read();
    ASSERT_TRUE(notified);
    // A notification has no JSON-RPC answer, hence 202 and an empty body.
    EXPECT_EQ(notified->status, 202);
    EXPECT_EQ(notified->body, "");

    c.send(request("POST", "/mcp", in_session(id), rpc(2, "tools/list")));
    auto listed = c.read();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200);
    EXPECT_EQ(body_of(*listed)["id"], 2);
    // The two tools are echo and slow, which the fixture registered at the page.
    EXPECT_EQ(body_of(*listed)["result"]["tools"].size(), 2u);

    c.send(request("DELETE", "/mcp", admitted({{"Mcp-Session-Id", id}})));
    auto deleted = c.read();
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);

    c.send(request("POST", "/mcp", in_session(id), rpc(3, "tools/list")));
    auto after = c.read();
    ASSERT_TRUE(after);
    // The id was valid a moment ago, so 404 here shows that DELETE really removed the session. An
    // absent id gives 400 instead, as the table in the next test shows.
    EXPECT_EQ(after->status, 404);
}

TEST(LegacySession, RefusedRequests) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();
    struct Case {
        const char* name;
        std::string text;
        int status;
    };
    const Case cases[] = {
        {"no_session", request("POST", "/mcp", post_headers(), rpc(1, "tools/list")), 400},
        {"unknown_session",
         request("POST", "/mcp", in_session("0123456789abcdef0123456789abcdef"), rpc(1, "tools/list")), 404},
        {"unsupported_version",
         request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}, {"MCP-Protocol-Version", "1999-01-01"}}),
                 rpc(1, "tools/list")),
         400},
        {"accept_without_event_stream",
         request(
             "POST", "/mcp",
             admitted({{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"Mcp-Session-Id", id}}),
             rpc(1, "tools/list")),
         406},
        {"not_json_content",
         request("POST", "/mcp",
                 admitted({{"Content-Type", "text/plain"}, {"Accept", "application/json, text/event-stream"}}),
                 initialize_body()),
         415},
        {"invalid_json", request("POST", "/mcp", post_headers(), "{nope"), 400},
        {"method_not_a_string", request("POST", "/mcp", in_session(id), R"({"jsonrpc":"2.0","id":9,"method":5})"), 400},
        {"put", request("PUT", "/mcp", admitted()), 405},
        {"get_unknown_session",
         request("GET", "/mcp", admitted({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", "ab"}})), 404},
        {"delete_without_session", request("DELETE", "/mcp", admitted()), 400},
    };
    for (const auto& c : cases) {
        auto response = endpoint.exchange(c.text);
        ASSERT_TRUE(response) << c.name;
        EXPECT_EQ(response->status, c.status) << c.name << ": " << response->body;
    }
    // The session itself is untouched by all of that.
    auto still = endpoint.exchange(request("POST", "/mcp", in_session(id), rpc(5, "ping")));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200);
}

TEST(LegacySession, IdleSessionIsClosed) {
    mcp::HttpEndpointSettings settings;
    // Short enough for the session to expire within the test, yet long enough for the handshake
    // and the count below to come first.
    settings.session_idle = std::chrono::milliseconds(100);
    Endpoint endpoint(settings);
    const std::string id = endpoint.open_session();
    // Without this check a session that was never stored would also pass, since the loop below
    // ends at once when the count is zero.
    ASSERT_EQ(mcp::mcp_session_count(*endpoint.router), 1u);
    // Nothing touches the session until the table has let it go.
    for (int i = 0; i < 400 && mcp::mcp_session_count(*endpoint.router) > 0; ++i) {
        // At most 400 rounds of 25 ms, about ten seconds. The loop asks the table for its count
        // because a ping would itself use the session and could keep it alive.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    auto r = endpoint.exchange(request("POST", "/mcp", in_session(id), rpc(1, "ping")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

TEST(LegacySession, UnknownAfterTheEndpointsRestart) {
    std::string id;
    {
        Endpoint first;
        id = first.open_session();
        // An empty id would not stand for a session of the earlier endpoint, and the refusal below
        // would then prove nothing.
        ASSERT_FALSE(id.empty());
    }
    Endpoint second;
    auto r = second.exchange(request("POST", "/mcp", in_session(id), rpc(1, "ping")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
}

// A cancelled request has no response; its POST must not claim that the
// session is gone while it lives, and must when it has ended.
TEST(LegacySession, ACancelledRequestsPostEndsWithoutAnAnswer) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();
    raw_http::Connection waiting(endpoint.port);
    waiting.send(request("POST", "/mcp", in_session(id), rpc(9, "tools/call", {{"name", "slow"}})));
    ASSERT_TRUE(endpoint.page->call_id(0));

    auto notified = endpoint.exchange(request(
        "POST", "/mcp", in_session(id),
        json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 9}}}}.dump()));
    ASSERT_TRUE(notified);
    EXPECT_EQ(notified->status, 202);
    auto ended = waiting.read();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200);
    EXPECT_EQ(ended->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(ended->body, "");

    // The same session, on the same connection, goes on.
    waiting.send(
        request("POST", "/mcp", in_session(id), rpc(10, "tools/call", {{"name", "echo"}, {"arguments", {{"n", 1}}}})));
    auto again = waiting.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(body_of(*again)["result"]["structuredContent"], (json{{"n", 1}}));

    // A session deleted while its request waits: that request's POST is 404.
    waiting.send(request("POST", "/mcp", in_session(id), rpc(11, "tools/call", {{"name", "slow"}})));
    ASSERT_TRUE(endpoint.page->call_id(2));  // after the cancelled call and the echo
    auto deleted = endpoint.exchange(request("DELETE", "/mcp", admitted({{"Mcp-Session-Id", id}})));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    auto gone = waiting.read();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

TEST(Batches, AnsweredIn2025_03_26SessionsOnly) {
    Endpoint endpoint;
    const std::string batch_session = endpoint.open_session("2025-03-26");
    const std::string later_session = endpoint.open_session("2025-06-18");
    const json notification = {{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", json::object()}};
    const json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
    const json echo = {{"jsonrpc", "2.0"},
                       {"id", "e"},
                       {"method", "tools/call"},
                       {"params", {{"name", "echo"}, {"arguments", {{"a", 1}}}}}};
    struct Case {
        const char* name;
        std::optional<std::string> session;
        json batch;
        int status;
        json expected;  // the ids of the array's responses in order, or the one error's code
    };
    const Case cases[] = {
        {"requests_and_a_notification", batch_session, json::array({echo, notification, ping}), 200,
         json::array({"e", 1})},
        {"notifications_only", batch_session, json::array({notification, notification}), 202, nullptr},
        {"a_bad_member_and_initialize", batch_session,
         json::array({5, json::parse(initialize_body(4, "2025-03-26")), ping}), 200, json::array({nullptr, 4, 1})},
        {"empty", batch_session, json::array(), 400, -32600},
        {"later_revision", later_session, json::array({ping}), 400, -32600},
        {"no_session", std::nullopt, json::array({ping}), 400, -32600},
    };
    for (const auto& c : cases) {
        auto r = endpoint.exchange(
            request("POST", "/mcp", c.session ? in_session(*c.session) : post_headers(), c.batch.dump()));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
        if (c.status == 202) {
            EXPECT_EQ(r->body, "") << c.name;
        } else if (c.status == 200) {
            const json body = body_of(*r);
            ASSERT_TRUE(body.is_array()) << c.name << ": " << r->body;
            json ids = json::array();
            for (const auto& response : body) ids.push_back(response["id"]);
            EXPECT_EQ(ids, c.expected) << c.name << ": " << r->body;
        } else {
            EXPECT_EQ(body_of(*r)["error"]["code"], c.expected) << c.name << ": " << r->body;
        }
    }
    // The members are served as single messages would be.
    auto r = endpoint.exchange(request("POST", "/mcp", in_session(batch_session), json::array({echo, 7}).dump()));
    ASSERT_TRUE(r);
    const json body = body_of(*r);
    EXPECT_EQ(body[0]["result"]["structuredContent"], (json{{"a", 1}}));
    EXPECT_EQ(body[1]["error"]["code"], -32600);
}

TEST(EventStream, RetryHintKeepAliveCommentsAndEndOnCancel) {
    mcp::HttpEndpointSettings settings;
    settings.keep_alive = std::chrono::milliseconds(30);
    Endpoint endpoint(settings);
    const std::string id = endpoint.open_session();

    raw_http::Connection stream(endpoint.port);
    stream.send(request("GET", "/mcp", admitted({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}})));
    auto head = stream.read_head();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
    const std::string seen = stream.read_body_until(":\n\n:\n\n");
    EXPECT_EQ(seen.rfind("retry: 3000\n\n", 0), 0u) << seen;
    EXPECT_NE(seen.find(":\n\n:\n\n"), std::string::npos) << seen;

    // A second stream for the same session is refused while this one is open.
    auto second =
        endpoint.exchange(request("GET", "/mcp", admitted({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}})));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);

    // Cancelling the endpoints ends the stream and the server finishes.
    EXPECT_TRUE(endpoint.stop());
    EXPECT_TRUE(stream.read_to_end());
    EXPECT_TRUE(stream.closed_by_server());
}

// Adds the _meta object that each modern request carries in its params, and leaves the other
// entries the caller passed as they are.
json modern_params(json params = json::object()) {
    params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                       {"io.modelcontextprotocol/clientCapabilities", json::object()}};
    return params;
}

// The version and the method are repeated in headers, where they must agree with the body.
// Mcp-Name is added only when a name is given, as for tools/call.
Headers modern_headers(const std::string& method, std::optional<std::string> name = std::nullopt,
                       const std::string& version = "2026-07-28") {
    Headers h = post_headers({{"MCP-Protocol-Version", version}, {"Mcp-Method", method}});
    if (name) h.emplace_back("Mcp-Name", *name);
    return h;
}

TEST(ModernRevision, StatelessRequestsAndTheirRefusals) {
    Endpoint endpoint;
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::optional<int> error;  // the JSON-RPC error code, if any
    };
    const Case cases[] = {
        {"list", request("POST", "/mcp", modern_headers("tools/list"), rpc(1, "tools/list", modern_params())), 200,
         std::nullopt},
        {"call_sentinel_name",
         request("POST", "/mcp", modern_headers("tools/call", "=?base64?ZWNobw==?="),
                 rpc(2, "tools/call", modern_params({{"name", "echo"}, {"arguments", {{"a", 1}}}}))),
         200, std::nullopt},
        {"missing_method_header",
         request("POST", "/mcp", post_headers({{"MCP-Protocol-Version", "2026-07-28"}}),
                 rpc(3, "tools/list", modern_params())),
         400, -32020},
        {"name_mismatch",
         request("POST", "/mcp", modern_headers("tools/call", "slow"),
                 rpc(4, "tools/call", modern_params({{"name", "echo"}}))),
         400, -32020},
        {"unknown_method",
         request("POST", "/mcp", modern_headers("nothing/here"), rpc(5, "nothing/here", modern_params())), 404, -32601},
        {"unsupported_version",
         [] {
             json params = modern_params();
             params["_meta"]["io.modelcontextprotocol/protocolVersion"] = "2099-01-01";
             return request("POST", "/mcp", modern_headers("tools/list", std::nullopt, "2099-01-01"),
                            rpc(6, "tools/list", params));
         }(),
         400, -32022},
        {"method_not_a_string",
         request("POST", "/mcp", modern_headers("tools/list"),
                 json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", 5}, {"params", modern_params()}}.dump()),
         400, -32600},
        // A modern version header without the _meta version is still a modern request.
        {"missing_meta", request("POST", "/mcp", modern_headers("server/discover"), rpc(12, "server/discover")), 400,
         -32602},
        {"meta_without_capabilities",
         request("POST", "/mcp", modern_headers("server/discover"),
                 rpc(13, "server/discover", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}})),
         400, -32602},
        {"version_header_mismatch",
         [] {
             json params = modern_params();
             params["_meta"]["io.modelcontextprotocol/protocolVersion"] = "2099-01-01";
             return request("POST", "/mcp", modern_headers("server/discover"), rpc(14, "server/discover", params));
         }(),
         400, -32020},
        {"initialize_is_not_modern",
         request("POST", "/mcp", modern_headers("initialize"), rpc(15, "initialize", modern_params())), 404, -32601},
        {"get_is_not_served",
         request("GET", "/mcp", admitted({{"Accept", "text/event-stream"}, {"MCP-Protocol-Version", "2026-07-28"}})),
         405, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = endpoint.exchange(c.text);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
        EXPECT_FALSE(r->has("Mcp-Session-Id")) << c.name;
        if (c.status == 200) {
            const json body = body_of(*r);
            EXPECT_EQ(body["result"]["resultType"], "complete") << c.name;
        }
        if (c.error) {
            const json body = body_of(*r);
            EXPECT_EQ(body["error"]["code"], *c.error) << c.name << ": " << r->body;
            // A refused request is answered with its own id (what is no request has none).
            if (*c.error != -32600) {
                EXPECT_EQ(body["id"], json::parse(c.text.substr(c.text.find("\r\n\r\n") + 4))["id"]) << c.name;
            }
        }
    }
    // The arguments reach the page unchanged and come back as its data.
    auto echoed = endpoint.exchange(
        request("POST", "/mcp", modern_headers("tools/call", "echo"),
                rpc(7, "tools/call", modern_params({{"name", "echo"}, {"arguments", {{"b", 1}, {"a", 2}}}}))));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(body_of(*echoed)["result"]["content"][0]["text"], R"({"a":2,"b":1})");
}

// The page must be told to cancel when the agent's connection goes away.
void expect_cancel_on_disconnect(Endpoint& endpoint, const std::string& text) {
    // Positions are counted from here, so the helper also works on a page that has seen earlier
    // calls. With none before, the call is attempt 0 and the cancel attempt 1.
    const std::size_t before = endpoint.page->attempts().size();
    {
        raw_http::Connection c(endpoint.port);
        c.send(text);
        // The connection may only be closed once the call is at the page; closing earlier could
        // end the request before there is anything to cancel.
        ASSERT_TRUE(endpoint.page->wait_for_attempts(before + 1));
        c.close();
    }
    ASSERT_TRUE(endpoint.page->wait_for_attempts(before + 2));
    const auto attempts = endpoint.page->attempts();
    const json& call = attempts[before];
    const json& cancel = attempts[before + 1];
    EXPECT_EQ(call["type"], "call");
    EXPECT_EQ(call["name"], "slow");
    EXPECT_EQ(cancel["type"], "cancel");
    // The cancel has to name the very call that was left waiting.
    EXPECT_EQ(cancel["id"], call["id"]);
}

TEST(ClientGoesAway, LegacyCallIsCancelledAtThePage) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();
    expect_cancel_on_disconnect(endpoint,
                                request("POST", "/mcp", in_session(id), rpc(9, "tools/call", {{"name", "slow"}})));
}

// Same expectation without a session, so the cancel must follow from the connection alone.
TEST(ClientGoesAway, ModernCallIsCancelledAtThePage) {
    Endpoint endpoint;
    expect_cancel_on_disconnect(endpoint, request("POST", "/mcp", modern_headers("tools/call", "slow"),
                                                  rpc(9, "tools/call", modern_params({{"name", "slow"}}))));
}

// What arrives while an answer is worked on is kept: requests sent together,
// some of them waiting for the page, are all answered, in order, and the
// connection goes on.
TEST(KeepAlive, RequestsSentTogetherAreAnsweredInOrder) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();
    const auto echo = [&](int n) {
        return request("POST", "/mcp", in_session(id),
                       rpc(n, "tools/call", {{"name", "echo"}, {"arguments", {{"n", n}}}}));
    };
    raw_http::Connection c(endpoint.port);
    c.send(echo(1) + request("POST", "/mcp", in_session(id), rpc(2, "ping")) + echo(3));
    for (int n : {1, 2, 3}) {
        auto r = c.read();
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(r->status, 200) << n;
        EXPECT_EQ(body_of(*r)["id"], n);
    }
    c.send(echo(4));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(body_of(*r)["result"]["content"][0]["text"], R"({"n":4})");
}

// A request is put together from however its bytes arrive.
TEST(KeepAlive, ARequestArrivingInPiecesIsServed) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();
    const std::string body = rpc(5, "tools/call", {{"name", "echo"}, {"arguments", {{"piece", "wise"}}}});
    const std::string whole = request("POST", "/mcp", in_session(id), body);
    const std::size_t header_end = whole.find("\r\n\r\n") + 4;
    std::string chunked_head;
    for (const auto& [name, value] : in_session(id)) chunked_head += name + ": " + value + "\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> cuts;  // where the text is split between sends
    };
    std::ostringstream rest_size;
    rest_size << std::hex << body.size() - 16;
    const std::string chunked_text = "POST /mcp HTTP/1.1\r\n" + chunked_head + "Transfer-Encoding: chunked\r\n\r\n" +
                                     "10\r\n" + body.substr(0, 16) + "\r\n" + rest_size.str() + "\r\n" +
                                     body.substr(16) + "\r\n0\r\n\r\n";
    const std::size_t chunked_header_end = chunked_text.find("\r\n\r\n") + 4;
    const Case cases[] = {
        {"mid_request_line", whole, {7}},
        {"mid_header", whole, {header_end / 2}},
        {"between_header_and_body", whole, {header_end}},
        {"mid_body", whole, {header_end + 3, header_end + 20}},
        {"chunked_in_pieces", chunked_text, {chunked_header_end - 1, chunked_header_end + 6, chunked_text.size() - 3}},
    };
    raw_http::Connection c(endpoint.port);
    for (const auto& k : cases) {
        std::size_t from = 0;
        for (std::size_t cut : k.cuts) {
            c.send(k.text.substr(from, cut - from));
            from = cut;
        }
        c.send(k.text.substr(from));
        auto r = c.read();
        ASSERT_TRUE(r) << k.name;
        EXPECT_EQ(r->status, 200) << k.name << ": " << r->body;
        EXPECT_EQ(body_of(*r)["result"]["content"][0]["text"], R"({"piece":"wise"})") << k.name;
    }
}

}  // namespace
