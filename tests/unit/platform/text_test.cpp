#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrimWhiteSpace, Table) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\r\n abc \n", "abc"},
        {"\v\fabc\x0D", "abc"},
        {"a b", "a b"},  // inner space stays
        {"\xC2\x85"
         "abc"
         "\xC2\xA0",
         "abc"},  // NEL, no-break space
        {"\xE1\x9A\x80"
         "x"
         "\xE2\x80\x80",
         "x"},  // U+1680, U+2000
        {"\xE2\x80\x8A"
         "x"
         "\xE2\x80\xA8\xE2\x80\xA9",
         "x"},  // U+200A, U+2028, U+2029
        {"\xE2\x80\xAF"
         "x"
         "\xE2\x81\x9F\xE3\x80\x80",
         "x"},  // U+202F, U+205F, U+3000
        {"\xEF\xBB\xBF"
         "abc",
         "\xEF\xBB\xBF"
         "abc"},  // a byte-order mark is kept
        {" \xEF\xBB\xBF"
         "abc ",
         "\xEF\xBB\xBF"
         "abc"},
        {"\xE2\x80\x8B"
         "x",
         "\xE2\x80\x8B"
         "x"},  // U+200B zero width space is not White_Space
        {"\xE1\xA0\x8E"
         "x",
         "\xE1\xA0\x8E"
         "x"},                  // U+180E no longer is either
        {" \xFF x", "\xFF x"},  // stops at a byte that is not UTF-8
        {"x \x80", "x \x80"},
        {" \t ", ""},
        {"\xE3\x80\x80", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::trim_white_space(c.in), c.out) << "input: " << testing::PrintToString(std::string(c.in));
}

TEST(IsValidUtf8, Table) {
    struct Case {
        std::string_view in;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // truncated
        {"\x80", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::is_valid_utf8(c.in), c.valid) << testing::PrintToString(std::string(c.in));
}

}  // namespace
