/*
 * Follows a deep link from configuration to its receivers: settings give the accepted schemes, the
 * command line is searched for a link with one of them, and the link travels as a JSON payload
 * that is checked again when decoded. Unusable input gives an empty list or no value, not an
 * exception. The last test covers the holder of the current link.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/plugins/deep_link/links.hpp"

namespace dl = desktop::plugins::deep_link;

TEST(DeepLink, SettingsGiveLowerCaseSchemes) {
    EXPECT_EQ(dl::parse_settings(nlohmann::json::parse(R"({"desktop":{"schemes":["com.kinetrope.desktop","My-App"]}})"))
                  .schemes,
              (std::vector<std::string>{"com.kinetrope.desktop", "my-app"}));
    // Missing keys and values of the wrong type count as no schemes configured.
    for (const char* none : {"null", "{}", R"({"desktop":{}})", R"({"desktop":{"schemes":"x"}})", R"({"mobile":[]})"}) {
        EXPECT_TRUE(dl::parse_settings(nlohmann::json::parse(none)).schemes.empty()) << none;
    }
}

TEST(DeepLink, WhichCommandLinesCarryALink) {
    const std::vector<std::string> schemes{"com.kinetrope.desktop"};
    const std::string callback = "com.kinetrope.desktop:/auth/callback?state=s&code=c";
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    // A link is taken only when it is the sole argument after the program name, so an extra flag
    // on either side rules it out. Schemes are compared whole and without regard to case, yet the
    // link comes back exactly as typed, including spaces and quotes.
    const std::vector<Case> cases = {
        {{"/app", callback}, callback},
        {{"/app", "COM.Kinetrope.Desktop:/auth/callback"}, "COM.Kinetrope.Desktop:/auth/callback"},
        {{"/app", "com.kinetrope.desktop://host/path#frag"}, "com.kinetrope.desktop://host/path#frag"},
        {{"/app"}, std::nullopt},
        {{}, std::nullopt},
        {{"/app", callback, "more"}, std::nullopt},
        {{"/app", "--flag", callback}, std::nullopt},
        {{"/app", "https://kinetrope.app/auth/callback"}, std::nullopt},
        {{"/app", "com.kinetrope.desktopx:/a"}, std::nullopt},
        {{"/app", "/auth/callback?code=1"}, std::nullopt},
        {{"/app", "com.kinetrope.desktop:/a b?q=\"x\"&u=\xC3\xBC"}, "com.kinetrope.desktop:/a b?q=\"x\"&u=\xC3\xBC"},
        {{"/app", "https://"}, std::nullopt},
        {{"/app", "1com.kinetrope.desktop:/a"}, std::nullopt},
        {{"/app", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dl::link_from_arguments(c.args, schemes), c.link) << (c.args.size() > 1 ? c.args[1] : "");
    }
    // With no schemes configured, even a well-formed link is not recognised.
    EXPECT_FALSE(dl::link_from_arguments({"/app", callback}, {}));
}

TEST(DeepLink, PayloadIsAOneElementArray) {
    const std::string url = "com.kinetrope.desktop:/auth/callback?state=a%20b&code=\"x\"";
    // Going through JSON escapes the quotes in the URL: code="x" is sent as code=\"x\" and decoded
    // back.
    EXPECT_EQ(dl::encode_new_url_payload(url), nlohmann::json::array({url}).dump());
    EXPECT_EQ(dl::decode_new_url_payload(dl::encode_new_url_payload(url)), std::vector<std::string>{url});
}

TEST(DeepLink, HandlersOnlySeeArraysOfUrls) {
    struct Case {
        const char* payload;
        std::optional<std::vector<std::string>> urls;
    };
    // The payload is accepted or refused as a whole: one number or non-URL among the elements
    // discards the rest too. White space may follow the array, but other text may not. "[]" is
    // valid and gives an empty list, which differs from no value.
    const std::vector<Case> cases = {
        {R"(["com.kinetrope.desktop:/a","https://x.org/"])",
         std::vector<std::string>{"com.kinetrope.desktop:/a", "https://x.org/"}},
        {"[]", std::vector<std::string>{}},
        {"[\"a:/b\"] \n\t", std::vector<std::string>{"a:/b"}},
        {R"(["a:/b"] x)", std::nullopt},
        {R"(["a:/b"][])", std::nullopt},
        {R"(["not a url"])", std::nullopt},
        {R"(["https:/no-host"])", std::nullopt},
        {R"(["a:/b", 1])", std::nullopt},
        {R"("a:/b")", std::nullopt},
        {R"({"url":"a:/b"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dl::decode_new_url_payload(c.payload), c.urls) << c.payload;
}

TEST(DeepLink, CurrentLinkStartsEmptyAndKeepsTheLast) {
    dl::CurrentLink current;
    EXPECT_FALSE(current.get());
    current.set({"a:/1"});
    current.set({"a:/2"});
    // There is a single slot, so the second set replaces "a:/1" instead of adding to it.
    EXPECT_EQ(current.get(), std::vector<std::string>{"a:/2"});
}
