#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "sign_in/start_url.hpp"

namespace {

using sign_in::append_sign_in_pairs;
using sign_in::check_start_url;

const std::string kChallenge(64, 'c');
const std::string kPairs = "desktop=1&callback=app&challenge=" + kChallenge;
const std::string kInvalid = "The sign-in URL is invalid.";
const std::string kNotHttps = "Sign-in must start from an HTTPS URL.";

struct Accepted {
    const char* start;
    std::string opened;
};

class StartUrlAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(StartUrlAccepted, GetsThePairsInOrderBehindTheQueryAndBeforeTheFragment) {
    auto checked = check_start_url(GetParam().start);
    ASSERT_TRUE(checked.ok()) << checked.error().text;
    EXPECT_EQ(append_sign_in_pairs(*checked, kChallenge), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUrlAccepted,
    testing::Values(
        Accepted{"https://kinetrope.app/api/auth/google/start?next=%2F",
                 "https://kinetrope.app/api/auth/google/start?next=%2F&" + kPairs},
        Accepted{"https://kinetrope.app/api/auth/github/start",
                 "https://kinetrope.app/api/auth/github/start?" + kPairs},
        Accepted{"https://kinetrope.app/start#top", "https://kinetrope.app/start?" + kPairs + "#top"},
        Accepted{"https://kinetrope.app/start?next=%2F#top", "https://kinetrope.app/start?next=%2F&" + kPairs + "#top"},
        Accepted{"https://kinetrope.app/start?", "https://kinetrope.app/start?" + kPairs},
        // Pairs already there stay, also with the same keys.
        Accepted{"https://kinetrope.app/s?desktop=0&challenge=x",
                 "https://kinetrope.app/s?desktop=0&challenge=x&" + kPairs},
        // Browsers lower-case the scheme and host, drop the default port, give an empty path "/".
        Accepted{"HTTPS://Kinetrope.App:443/start", "https://kinetrope.app/start?" + kPairs},
        Accepted{"https://kinetrope.app", "https://kinetrope.app/?" + kPairs},
        Accepted{"https://127.0.0.1:8443/start", "https://127.0.0.1:8443/start?" + kPairs},
        Accepted{"https://@kinetrope.app/start", "https://kinetrope.app/start?" + kPairs},
        // Surrounding spaces go, a space inside is escaped, as a browser does.
        Accepted{"  https://kinetrope.app/start?next=/a b\n", "https://kinetrope.app/start?next=/a%20b&" + kPairs}));

struct Refused {
    const char* start;
    const std::string& sentence;
};

class StartUrlRefused : public testing::TestWithParam<Refused> {};

TEST_P(StartUrlRefused, WithItsSentence) {
    auto checked = check_start_url(GetParam().start);
    ASSERT_FALSE(checked.ok()) << GetParam().start;
    EXPECT_EQ(checked.error().text, GetParam().sentence);
}

INSTANTIATE_TEST_SUITE_P(Table, StartUrlRefused,
                         testing::Values(Refused{"http://kinetrope.app/start", kNotHttps},
                                         Refused{"https://user@kinetrope.app/start", kNotHttps},
                                         Refused{"https://user:secret@kinetrope.app/start", kNotHttps},
                                         Refused{"https://:secret@kinetrope.app/start", kNotHttps},
                                         Refused{"ftp://kinetrope.app/start", kNotHttps},
                                         Refused{"com.kinetrope.desktop:/auth/callback", kNotHttps},
                                         Refused{"javascript:alert(1)", kNotHttps},
                                         Refused{"/api/auth/google/start?next=%2F", kInvalid},
                                         Refused{"kinetrope.app/start", kInvalid}, Refused{"not a url", kInvalid},
                                         Refused{"", kInvalid}, Refused{"https://", kInvalid},
                                         Refused{"https:///start", kInvalid}, Refused{"http://", kInvalid},
                                         Refused{"https://kine trope.app/start", kInvalid}));

}  // namespace
