// The gate in front of the endpoint, with raw requests over loopback: Host is
// checked first, then Origin, then Authorization; admitted requests reach the
// route table, where only the path "/mcp" goes to the transport.
#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

namespace {

using namespace endpoint_test;

struct GateCase {
    const char* name;
    std::string method;
    std::string target;
    Headers headers;
    int status;
};

class Gate : public ::testing::TestWithParam<GateCase> {
protected:
    static void SetUpTestSuite() { endpoint = new Endpoint(); }
    static void TearDownTestSuite() {
        delete endpoint;
        endpoint = nullptr;
    }
    static Endpoint* endpoint;
};
Endpoint* Gate::endpoint = nullptr;

TEST_P(Gate, AnswersTheFirstFailingCheck) {
    const auto& c = GetParam();
    auto response = endpoint->exchange(request(c.method, c.target, c.headers));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 401 || c.status == 403 || c.status == 404) {
        EXPECT_EQ(response->body, "");
    }
    if (c.status == 401) {
        EXPECT_EQ(response->header("WWW-Authenticate"), "Bearer");
    } else {
        EXPECT_FALSE(response->has("WWW-Authenticate"));
    }
}

const Headers kGoodAuth{{"Authorization", kAuthorization}};

INSTANTIATE_TEST_SUITE_P(
    Matrix, Gate,
    ::testing::Values(
        GateCase{
            "host_localhost", "GET", "/mcp", {{"Host", "localhost:17845"}, {"Authorization", kAuthorization}}, 403},
        GateCase{"host_without_port", "GET", "/mcp", {{"Host", "127.0.0.1"}, {"Authorization", kAuthorization}}, 403},
        GateCase{"host_ipv6", "GET", "/mcp", {{"Host", "[::1]:17845"}, {"Authorization", kAuthorization}}, 403},
        GateCase{
            "host_other_port", "GET", "/mcp", {{"Host", "127.0.0.1:17846"}, {"Authorization", kAuthorization}}, 403},
        GateCase{"host_missing", "GET", "/mcp", {{"Authorization", kAuthorization}}, 403},
        GateCase{"origin_present", "GET", "/mcp", admitted({{"Origin", "http://127.0.0.1:17845"}}), 403},
        GateCase{"origin_null", "GET", "/mcp", admitted({{"Origin", "null"}}), 403},
        GateCase{"origin_empty", "GET", "/mcp", admitted({{"Origin", ""}}), 403},
        GateCase{"wrong_host_no_auth", "GET", "/mcp", {{"Host", "localhost:17845"}}, 403},
        GateCase{"origin_no_auth", "GET", "/mcp", {{"Host", kHost}, {"Origin", "http://a"}}, 403},
        GateCase{"no_auth", "GET", "/mcp", {{"Host", kHost}}, 401},
        GateCase{"scheme_lower_case", "GET", "/mcp", {{"Host", kHost}, {"Authorization", "bearer " + kToken}}, 401},
        GateCase{"two_spaces", "GET", "/mcp", {{"Host", kHost}, {"Authorization", "Bearer  " + kToken}}, 401},
        GateCase{"token_other_case",
                 "GET",
                 "/mcp",
                 {{"Host", kHost}, {"Authorization", "Bearer 0f8fad5b-d9cb-469f-a165-70867728950e"}},
                 401},
        GateCase{
            "token_prefix", "GET", "/mcp", {{"Host", kHost}, {"Authorization", kAuthorization.substr(0, 40)}}, 401},
        GateCase{
            "token_not_ascii", "GET", "/mcp", {{"Host", kHost}, {"Authorization", kAuthorization + "\xC3\xA9"}}, 401},
        GateCase{"root_admitted", "GET", "/", admitted(), 404},
        GateCase{"root_no_auth", "GET", "/", {{"Host", kHost}}, 401},
        GateCase{"root_wrong_host", "GET", "/", {{"Host", "localhost"}, {"Authorization", kAuthorization}}, 403},
        GateCase{"trailing_slash", "GET", "/mcp/", admitted(), 404},
        GateCase{"capitals", "POST", "/MCP", admitted(), 404},
        GateCase{"longer_path", "DELETE", "/mcp/x", admitted(), 404},
        // Past the gate the transport answers: a GET without a session is its 400.
        GateCase{"query_ignored", "GET", "/mcp?x=1", admitted({{"Accept", "text/event-stream"}}), 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GateRoute, QueryStringStillReachesTheTransport) {
    Endpoint endpoint;
    auto response = endpoint.exchange(request("POST", "/mcp?x=1", post_headers(), initialize_body()));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->header("Mcp-Session-Id").empty());
}

TEST(GateRoute, RefusedRequestWithBodyKeepsTheConnectionUsable) {
    Endpoint endpoint;
    raw_http::Connection c(endpoint.port);
    c.send(request("POST", "/mcp", {{"Host", kHost}, {"Content-Type", "application/json"}}, initialize_body()));
    auto refused = c.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    c.send(request("POST", "/mcp", post_headers(), initialize_body()));
    auto admitted_response = c.read();
    ASSERT_TRUE(admitted_response);
    EXPECT_EQ(admitted_response->status, 200);
}

TEST(BodyLimit, ExactlyTheLimitIsReadOneMoreIsRefused) {
    Endpoint endpoint;
    std::string body = initialize_body();
    body.resize(mcp::kMcpBodyLimit, ' ');  // white space after the JSON value
    auto at_limit = endpoint.exchange(request("POST", "/mcp", post_headers(), body));
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->status, 200);

    body.push_back(' ');
    auto over = endpoint.exchange(request("POST", "/mcp", post_headers(), body));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, "Payload Too Large: request body exceeds 22020096 bytes");
}

}  // namespace
