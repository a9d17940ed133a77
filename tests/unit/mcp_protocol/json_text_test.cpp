/*
 * Checks that append_compact writes the same bytes as the JSON library's own compact dump. Each
 * sample is written by both and the two strings are compared, so no expected output is spelled out
 * here. Strings are tried both as values and as object keys.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp_protocol/json_text.hpp"

namespace {

using nlohmann::json;

// Indent -1 gives the single-line form, and the replace handler substitutes U+FFFD for invalid
// UTF-8 where the default handler would throw.
std::string library_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The buffer starts non-empty, so a writer that cleared or overwrote it would fail the comparison.
// "prefix:" is 7 characters, hence substr(7).
std::string ours(const json& value) {
    std::string out = "prefix:";
    mcp_protocol::append_compact(out, value);
    return out.substr(7);
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
    // The string with a nul needs its explicit length of 12, since construction from a plain
    // literal would stop at the nul.
    const std::vector<std::string> strings = {
        "",
        "plain text",
        "quote \" backslash \\ slash /",
        std::string("controls \b\f\n\r\t \x01\x1f end"),
        std::string("nul \0 inside", 12),
        "delete \x7f stays",
        "two bytes \xc3\xa9, three \xe2\x82\xac, four \xf0\x9f\x98\x80",
        "edges \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
        "lone continuation \x80 here",
        "overlong \xc0\x80 and \xc1\xbf",
        "overlong three \xe0\x80\x80",
        "surrogate \xed\xa0\x80",
        "overlong four \xf0\x80\x80\x80",
        "past the last code point \xf4\x90\x80\x80 and \xf5\x80\x80\x80",
        "cut short \xe2\x82",
        "ends in a lead byte \xc3",
        std::string(100'000, 'x') + "\"" + std::string(10, '\n'),
    };
    for (const std::string& text : strings) {
        EXPECT_EQ(ours(json(text)), library_text(json(text))) << text.substr(0, 60);
        // As an object key too.
        json keyed = json::object();
        keyed[text] = 1;
        EXPECT_EQ(ours(keyed), library_text(keyed)) << text.substr(0, 60);
    }

    const std::vector<json> values = {
        nullptr,
        true,
        false,
        0,
        -1,
        42u,
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::uint64_t>::max(),
        0.5,
        -1e300,
        3.0,
        1.0 / 3,
        json::array(),
        json::object(),
        json::parse(R"({"b":[1,{"z":null,"a":"x"}],"a":{},"_meta":{"k":[true,false]},"é":"ü"})"),
        json::parse(R"([[[]],[{}],"s",-0.0,1e-7])"),
    };
    for (const json& value : values) EXPECT_EQ(ours(value), library_text(value)) << library_text(value);
}

}  // namespace
