/*
 * Checks the JSON text that encode_mcp_status makes of a status. Whole strings are compared, so
 * key order, spacing and explicit nulls count as part of the format. A command path that cannot be
 * written as JSON text must give an error instead of altered output.
 */
#include "mcp/status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(McpStatusJson, FixedKeyOrderWithNulls) {
    struct Case {
        mcp::McpStatus status;
        std::string json;
    };
    // The last case shows the escaping: the two UTF-8 bytes of the accented letter pass through
    // unchanged, while each quote in the path gains a backslash.
    const Case cases[] = {
        {{}, R"({"running":false,"url":"http://127.0.0.1:17845/mcp","command":null,"token":null,"error":null})"},
        {{true, std::string(mcp::kMcpUrl), "/opt/k/kinetrope-desktop", "0f8fad5b-d9cb-469f-a165-70867728950e",
          std::nullopt},
         R"({"running":true,"url":"http://127.0.0.1:17845/mcp","command":"/opt/k/kinetrope-desktop",)"
         R"("token":"0f8fad5b-d9cb-469f-a165-70867728950e","error":null})"},
        {{false, std::string(mcp::kMcpUrl), std::nullopt, std::nullopt,
          "Could not start MCP. The saved MCP access token is invalid."},
         R"({"running":false,"url":"http://127.0.0.1:17845/mcp","command":null,"token":null,)"
         R"("error":"Could not start MCP. The saved MCP access token is invalid."})"},
        {{true, std::string(mcp::kMcpUrl), "/home/\xC3\xA9/a \"b\"", std::nullopt, std::nullopt},
         "{\"running\":true,\"url\":\"http://127.0.0.1:17845/mcp\",\"command\":\"/home/\xC3\xA9/a \\\"b\\\"\","
         "\"token\":null,\"error\":null}"},
    };
    for (const auto& c : cases) {
        auto encoded = mcp::encode_mcp_status(c.status);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(encoded.value(), c.json);
    }
}

TEST(McpStatusJson, PathThatIsNotUtf8FailsEncoding) {
    mcp::McpStatus status;
    status.running = true;
    // The byte FF never occurs in UTF-8, though a Linux file name may contain it.
    status.command = std::filesystem::path("/opt/\xFF/kinetrope-desktop");
    auto encoded = mcp::encode_mcp_status(status);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().text, "path contains invalid UTF-8 characters");
}

}  // namespace
