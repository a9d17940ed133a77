/*
 * Checks the frame that passes a launch on to the instance already running: the bytes the encoder
 * writes, how the decoder picks a layout from the tag, and how bytes that are not UTF-8 are
 * replaced. Both directions are first compared with frames written out by hand, so the round trip
 * cannot hide a mistake that encoder and decoder share. Frames with NUL bytes inside are built
 * with the s suffix, because a plain literal would end at the first NUL.
 */
#include <gtest/gtest.h>

#include "desktop/plugins/single_instance/handover.hpp"

namespace si = desktop::plugins::single_instance;
using namespace std::string_literals;

TEST(HandoverFrame, EncodesWorkingDirectoryThenNulBeforeEachArgument) {
    // No NUL closes the frame, so the trailing one here stands for the empty last argument.
    // Without arguments the frame is the bare directory.
    EXPECT_EQ(si::encode_handover("/home/u", {"/usr/bin/app", "x:/a?b=1", ""}), "/home/u\0/usr/bin/app\0x:/a?b=1\0"s);
    EXPECT_EQ(si::encode_handover("/", {}), "/");
}

struct DecodeCase {
    const char* name;
    // The tag alone selects the split: 1543 at NULs, 1542 at '|'.
    std::uint32_t tag;
    std::string data;
    std::optional<si::Handover> expected;
};

TEST(HandoverFrame, DecodesByTag) {
    const std::vector<DecodeCase> cases = {
        {"current layout", 1543, "/cwd\0/app\0com.kinetrope.desktop:/auth/callback?a=1"s,
         si::Handover{"/cwd", {"/app", "com.kinetrope.desktop:/auth/callback?a=1"}}},
        {"current layout keeps '|' and empty arguments", 1543, "/c|d\0/app\0\0a|b"s,
         si::Handover{"/c|d", {"/app", "", "a|b"}}},
        {"working directory only", 1543, "/cwd", si::Handover{"/cwd", {}}},
        {"older layout splits on '|' up to the first NUL", 1542, "/cwd|/app|arg\0ignored|x"s,
         si::Handover{"/cwd", {"/app", "arg"}}},
        {"older layout without NUL", 1542, "/cwd|/app", si::Handover{"/cwd", {"/app"}}},
        {"other tag ignored", 1544, "/cwd\0/app"s, std::nullopt},
        {"tag zero ignored", 0, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = si::decode_handover(c.tag, c.data);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        // Both sides are empty here, and the checks below dereference them.
        if (!got) continue;
        EXPECT_EQ(got->working_directory, c.expected->working_directory) << c.name;
        EXPECT_EQ(got->arguments, c.expected->arguments) << c.name;
    }
}

TEST(HandoverFrame, RoundTripsArbitraryArguments) {
    const std::vector<std::string> args = {"/opt/My App/app", "with space", "quote\"s", "ünïcode", "a|b"};
    const auto decoded = si::decode_handover(si::kHandoverTag, si::encode_handover("/tmp/x y", args));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/tmp/x y");
    EXPECT_EQ(decoded->arguments, args);
}

TEST(HandoverFrame, InvalidUtf8IsReplaced) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},  // é stays
        {"a\xFF"
         "b",
         "a" + fffd + "b"},  // stray byte
        {"\xC3", fffd},      // truncated at end
        {"\xE2\x82"
         "x",
         fffd + "x"},                                     // truncated 3-byte: one replacement
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate: each byte
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // emoji stays
    };
    // A sequence cut short costs one replacement, while one that could never become valid costs
    // one for each byte: E2 82 gives one, ED A0 80 gives three.
    for (const auto& [in, out] : cases) EXPECT_EQ(si::to_valid_utf8(in), out);
    const auto frame = si::encode_handover("/d\xFF", {"/app", "x\xFE"});
    const auto decoded = si::decode_handover(si::kHandoverTag, frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->working_directory, "/d" + fffd);
    // Index 0 is the program path.
    EXPECT_EQ(decoded->arguments.at(1), "x" + fffd);
    // The receiver cleans what it gets, too.
    EXPECT_EQ(si::decode_handover(si::kHandoverTag, "/c\0a\xFF"s)->arguments.at(0), "a" + fffd);
}
