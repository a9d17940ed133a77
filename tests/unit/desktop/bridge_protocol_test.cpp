/*
 * Covers the text formats between the page's script and native code. Incoming JSON is parsed into
 * a command with arguments and an optional trace, and channel references are read from marked
 * strings. Going out, answers are wrapped as JSON and channel messages are embedded in a script
 * call. The tests concentrate on malformed input and on text that could break out of its
 * surroundings.
 */
#include <gtest/gtest.h>

#include "bridge_script.hpp"
#include "desktop/command_request.hpp"

namespace desktop::detail {
namespace {

TEST(ParseBridgeRequest, AcceptsCommandCallsOnly) {
    struct Case {
        const char* text;
        bool valid;
        const char* command;
    };
    // Missing and null arguments are both accepted and turn into an empty-handed object, so
    // commands need not tell them apart. An array is refused, as is an empty or non-string
    // command.
    const Case cases[] = {
        {R"({"cmd":"mcp_status","args":{}})", true, "mcp_status"},
        {R"({"cmd":"plugin:window|close"})", true, "plugin:window|close"},
        {R"({"cmd":"x","args":null})", true, "x"},
        {R"({"cmd":"x","args":[1]})", false, ""},
        {R"({"cmd":"","args":{}})", false, ""},
        {R"({"cmd":7})", false, ""},
        {R"(["cmd","x"])", false, ""},
        {"not json", false, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_bridge_request(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->command, c.command);
            EXPECT_TRUE(parsed->args.is_object());
        }
    }
    auto parsed = parse_bridge_request(R"({"cmd":"a","args":{"k":[1,2]}})");
    ASSERT_TRUE(parsed);
    // The braces build {"k":[1,2]}: a pair that starts with a string becomes a member, while {1,
    // 2} becomes an array.
    EXPECT_EQ(parsed->args, nlohmann::json({{"k", {1, 2}}}));
    EXPECT_TRUE(parsed->trace.is_null());
    // A tracing page's stamps ride along without changing the command.
    parsed = parse_bridge_request(R"({"cmd":"a","args":{},"trace":[["c1","page_in",1.5]]})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->command, "a");
    EXPECT_EQ(parsed->trace, nlohmann::json::parse(R"([["c1","page_in",1.5]])"));
}

TEST(ChannelDeliveryScript, CarriesTheMessageAsAStringLiteral) {
    // Text that would end the call if pasted into the script as it is.
    const std::string hostile = R"({"a":"x"}); alert(1); ("\u2028)";
    std::string script = channel_delivery_script(4, 9, hostile);
    const std::string prefix = "window.__KINETROPE__&&window.__KINETROPE__.__deliver(4,9,";
    ASSERT_EQ(script.rfind(prefix, 0), 0u) << script;
    // Cuts away the prefix and the closing ");" so that only the quoted argument is left. Parsing
    // it as JSON must give back the message character for character.
    std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), hostile);
}

TEST(BridgeAnswer, WrapsValueAndOutcome) {
    EXPECT_EQ(bridge_answer(true, nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_answer(false, "The command belongs to the main editor window."),
              R"({"ok":false,"value":"The command belongs to the main editor window."})");
    // Ill-formed UTF-8 from native code does not throw.
    EXPECT_NO_THROW(bridge_answer(true, std::string("\xff\xfe")));
}

TEST(BridgeScript, IsBoundToTheAppScheme) {
    std::string script = bridge_script("kinetrope");
    EXPECT_NE(script.find("location.protocol !== 'kinetrope:'"), std::string::npos);
    EXPECT_NE(script.find(std::string("handlers['") + kBridgeHandlerName + "']"), std::string::npos);
    // No placeholder may be left once the scheme has been filled in.
    EXPECT_EQ(script.find("@SCHEME@"), std::string::npos);
}

TEST(ParseChannelReference, ReadsTheBridgeForm) {
    // Only the marker followed by nothing but digits counts. A sign, trailing text, a bare number
    // or a string without the marker is no reference.
    EXPECT_EQ(parse_channel_reference("__kt_channel__:12"), 12u);
    EXPECT_EQ(parse_channel_reference("__kt_channel__:"), std::nullopt);
    EXPECT_EQ(parse_channel_reference("__kt_channel__:1x"), std::nullopt);
    EXPECT_EQ(parse_channel_reference("__kt_channel__:+1"), std::nullopt);
    EXPECT_EQ(parse_channel_reference(12), std::nullopt);
    EXPECT_EQ(parse_channel_reference("12"), std::nullopt);
}

}  // namespace
}  // namespace desktop::detail
