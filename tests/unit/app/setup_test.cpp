/*
 * Checks the start-up helpers that turn environment values into browser arguments and file
 * locations, and the UTF-8 test for text. Expectations sit mostly in tables, one row per value or
 * environment. The environment is handed over as a lookup function over a map, so a row lists the
 * variables it supplies. An absent result means no arguments in the first table and an error in
 * the second.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <map>

namespace app {
namespace {

// The lambda keeps its own copy of the map, so the reader can outlive the argument. An unset name
// gives nullopt, while a variable set to "" gives an empty string; the data directory rows rely on
// that difference.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(RemoteDebuggingArgs, BuiltExactlyFromTheVariable) {
    const std::string prefix =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=";
    const std::string suffix = " --remote-debugging-address=127.0.0.1";
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> args;
    };
    const std::vector<Case> cases = {
        {"9222", prefix + "9222" + suffix},
        {" 9222", prefix + " 9222" + suffix},            // not trimmed
        {"not-a-port", prefix + "not-a-port" + suffix},  // not checked for being a number
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string("92\xff"), std::nullopt},  // not valid text
    };
    for (const auto& c : cases) EXPECT_EQ(remote_debugging_args(c.value), c.args) << c.value.value_or("(absent)");
}

TEST(DesktopDataDir, FollowsTheDataDirectoryRule) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> dir;  // nullopt: error
    };
    // The first variable wins over HOME and is used as it stands, without the identifier folder. A
    // relative XDG_DATA_HOME is passed over in favour of HOME.
    const std::vector<Case> cases = {
        {{{"KINETROPE_DESKTOP_DATA_DIR", "/no/such/dir"}, {"HOME", "/home/u"}}, "/no/such/dir"},
        {{{"KINETROPE_DESKTOP_DATA_DIR", ""}}, ""},  // empty: names resolve against the current directory
        {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/com.kinetrope.desktop"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.kinetrope.desktop"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.kinetrope.desktop"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto dir = desktop_data_dir(env_of(c.env));
        if (c.dir) {
            ASSERT_TRUE(dir.ok());
            EXPECT_EQ(*dir, *c.dir);
        } else {
            ASSERT_FALSE(dir.ok());
            EXPECT_NE(dir.error().find("cannot be determined"), std::string::npos);
        }
    }
}

TEST(TokenPath, JoinsTheFileName) {
    EXPECT_EQ(token_path("/no/such/dir"), std::filesystem::path("/no/such/dir/mcp-token"));
    EXPECT_EQ(token_path(""), std::filesystem::path("mcp-token"));
}

TEST(IsValidUtf8, RejectsIllFormedText) {
    EXPECT_TRUE(is_valid_utf8("9222"));
    // Sequences of two, three and four bytes: U+00E9, U+20AC and U+1F600.
    EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace app
