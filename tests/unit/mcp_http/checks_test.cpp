// The header rules of the streamable HTTP transport.
#include "checks.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mcp_protocol::http::detail;
using nlohmann::json;

TEST(HeaderValue, Base64SentinelIsDecoded) {
    EXPECT_EQ(decode_header_value("tools/call"), "tools/call");
    EXPECT_EQ(decode_header_value("=?base64?dG9vbHMvY2FsbA==?="), "tools/call");
    EXPECT_EQ(decode_header_value("=?BASE64?w7w=?="), "\xC3\xBC");  // "ü"
    EXPECT_EQ(decode_header_value("=?base64?YQ?="), std::nullopt);  // not a multiple of 4
    EXPECT_EQ(decode_header_value("=?base64?****?="), std::nullopt);
}

TEST(HeaderValue, AcceptAndHost) {
    EXPECT_TRUE(accepts("application/json, text/event-stream", "text/event-stream"));
    EXPECT_TRUE(accepts("Application/JSON;q=0.9", "application/json"));
    EXPECT_FALSE(accepts("*/*", "application/json"));
    EXPECT_FALSE(accepts("", "application/json"));
    EXPECT_TRUE(is_json_content_type("application/json; charset=utf-8"));
    EXPECT_FALSE(is_json_content_type("text/plain"));

    const std::vector<std::string> allowed{"localhost", "127.0.0.1", "::1"};
    EXPECT_TRUE(host_allowed("127.0.0.1:17845", allowed));
    EXPECT_TRUE(host_allowed("[::1]:80", allowed));
    EXPECT_TRUE(host_allowed("LOCALHOST", allowed));
    EXPECT_FALSE(host_allowed("evil.example:17845", allowed));
    EXPECT_FALSE(host_allowed("127.0.0.2", allowed));
}

json modern_request(const std::string& method, json params = json::object()) {
    params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
    return {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
}

TEST(ModernHeaders, MissingOrMismatchingValuesAreRefused) {
    struct Case {
        const char* name;
        HeaderValues headers;
        json request;
        bool refused;
    };
    const auto call = modern_request("tools/call", {{"name", "echo"}});
    const Case cases[] = {
        {"all_present", {"2026-07-28", "tools/call", "echo"}, call, false},
        {"sentinel_encoded", {"2026-07-28", "=?base64?dG9vbHMvY2FsbA==?=", "=?base64?ZWNobw==?="}, call, false},
        {"no_version", {std::nullopt, "tools/call", "echo"}, call, true},
        {"version_differs", {"2025-11-25", "tools/call", "echo"}, call, true},
        {"no_method", {"2026-07-28", std::nullopt, "echo"}, call, true},
        {"method_differs", {"2026-07-28", "tools/list", "echo"}, call, true},
        {"method_case", {"2026-07-28", "Tools/Call", "echo"}, call, true},
        {"no_name", {"2026-07-28", "tools/call", std::nullopt}, call, true},
        {"name_differs", {"2026-07-28", "tools/call", "Echo"}, call, true},
        {"bad_sentinel", {"2026-07-28", "tools/call", "=?base64?%%%%?="}, call, true},
        {"list_needs_no_name", {"2026-07-28", "tools/list", std::nullopt}, modern_request("tools/list"), false},
        {"resource_uri",
         {"2026-07-28", "resources/read", "file:///a"},
         modern_request("resources/read", {{"uri", "file:///a"}}),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modern_header_mismatch(c.headers, c.request).has_value(), c.refused) << c.name;
    }
}

}  // namespace
