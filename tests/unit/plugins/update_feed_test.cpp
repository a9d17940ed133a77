/*
 * Checks how the updater decides whether a release feed offers something newer, from version order
 * through feed parsing to the settings and the updater object. Feed texts are built as JSON and
 * run through parsing and selection together, with linux-x86_64 as the platform and 0.1.5 as the
 * running version. Three outcomes are kept apart: an error text, a good result holding no update,
 * and a good result holding one. No test here needs a server.
 */
#include <gtest/gtest.h>

#include "desktop/plugins/updater/feed.hpp"
#include "desktop/plugins/updater/semver.hpp"
#include "desktop/plugins/updater/updater.hpp"

namespace up = desktop::plugins::updater;

// Covers the rules that plain text comparison would get wrong: 9 is below 10 as a number, a
// pre-release is below its release, a numeric part is below a word, and a longer pre-release is
// above its own beginning.
TEST(Semver, Precedence) {
    // Each case: a < b.
    const std::vector<std::pair<const char*, const char*>> ordered = {
        {"0.1.5", "0.1.6"},
        {"0.1.5", "0.2.0"},
        {"0.1.5", "1.0.0"},
        {"0.1.9", "0.1.10"},
        {"0.2.0-beta.1", "0.2.0"},
        {"0.2.0-alpha", "0.2.0-alpha.1"},
        {"0.2.0-alpha.1", "0.2.0-alpha.beta"},
        {"0.2.0-beta.2", "0.2.0-beta.11"},
        {"0.2.0-beta.11", "0.2.0-rc.1"},
        {"0.1.5", "0.2.0-rc.1"},
    };
    for (const auto& [a, b] : ordered) {
        const auto va = up::parse_version(a), vb = up::parse_version(b);
        ASSERT_TRUE(va && vb) << a << " " << b;
        // Both directions are checked, so a comparison that always gives the same sign fails.
        EXPECT_LT(up::compare_versions(*va, *vb), 0) << a << " < " << b;
        EXPECT_GT(up::compare_versions(*vb, *va), 0) << b << " > " << a;
    }
    // A leading v and the build part after '+' do not count in the order.
    EXPECT_EQ(up::compare_versions(*up::parse_version("v0.1.5"), *up::parse_version("0.1.5+build.7")), 0);
    // Refused are too few or too many parts, leading zeros (also in a numeric pre-release part),
    // an empty pre-release, and characters outside the allowed set.
    for (const char* bad : {"", "0.1", "0.1.5.1", "01.1.5", "0.1.x", "0.1.5-", "0.1.5-be$ta", "0.1.5-01", "-1.0.0"}) {
        EXPECT_FALSE(up::parse_version(bad)) << bad;
    }
}

namespace {

// The defaults give a feed that is accepted, so a test overrides only the part it wants to spoil.
// Values are pasted in without escaping and must not hold quotes or backslashes.
std::string feed_with(const std::string& version, const std::string& platform = "linux-x86_64",
                      const std::string& url = "https://example.com/app") {
    return R"({"version":")" + version +
           R"(","notes":"Fixes.","pub_date":"2026-12-01T00:00:00Z",)"
           R"("platforms":{")" +
           platform + R"(":{"url":")" + url + R"(","signature":"c2ln"}}})";
}

// Returns the parse error or the selection's result, so that one call covers faults found at
// either stage.
up::Result<std::optional<up::AvailableUpdate>> decide(const std::string& feed_text) {
    const auto feed = up::parse_release_feed(feed_text, "linux-x86_64");
    if (!feed) return feed.error();
    return up::select_update(*feed, "0.1.5");
}

}  // namespace

TEST(ReleaseFeed, NewerSameOlder) {
    const auto newer = decide(feed_with("0.2.0"));
    ASSERT_TRUE(newer.ok());
    const auto& update = *newer;
    // The result is checked twice: ok() tells that the feed was usable, the optional inside tells
    // that there is an update.
    ASSERT_TRUE(update);
    EXPECT_EQ(update->artifact.url, "https://example.com/app");
    EXPECT_EQ(update->artifact.signature, "c2ln");
    EXPECT_EQ(up::update_to_json(*update).dump(),
              R"({"body":"Fixes.","currentVersion":"0.1.5","date":"2026-12-01T00:00:00Z","version":"0.2.0"})");

    // The same or an older version is no error, only no update. 0.1.5-rc.1 ranks below 0.1.5, and
    // v0.1.5 equals it.
    for (const char* none : {"0.1.5", "0.1.4", "0.0.9", "0.1.5-rc.1", "v0.1.5"}) {
        const auto r = decide(feed_with(none));
        ASSERT_TRUE(r.ok()) << none;
        EXPECT_FALSE(*r) << none;
    }
}

// An unreadable shape, a bad version, a missing platform and an address without HTTPS each have
// their own message. The platform case is well formed, so its error names the platform looked for.
TEST(ReleaseFeed, UnusableFeedsAreErrors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "The release feed could not be read."},
        {R"({"notes":"x","platforms":{}})", "The release feed could not be read."},
        {R"({"version":"0.2.0"})", "The release feed could not be read."},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"x"}}})",
         "The release feed could not be read."},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://h/a"}})", "The release feed could not be read."},
        {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":7}}})", "The release feed could not be read."},
        {feed_with("soon"), "The release feed names an invalid version."},
        {feed_with("0.2.0", "windows-x86_64"), "The release feed has no download for linux-x86_64."},
        {feed_with("0.2.0", "linux-x86_64", "http://example.com/app"), "The update's download address is not HTTPS."},
        {feed_with("0.2.0", "linux-x86_64", "file:///etc/passwd"), "The update's download address is not HTTPS."},
    };
    for (const auto& [text, error] : cases) {
        const auto r = decide(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    // A feed without notes or date still works; date is then null.
    const auto minimal = decide(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/a"}}})");
    const auto& update = *minimal;
    ASSERT_TRUE(update);
    EXPECT_TRUE(update->artifact.signature.empty());
    // The key must be there with a null value, so that the receiver of the JSON finds the same
    // fields for each update.
    EXPECT_EQ(up::update_to_json(*update)["date"], nullptr);
}

// Entries for other platforms are not this build's business, whatever they hold.
TEST(ReleaseFeed, OtherPlatformsEntriesAreNotRead) {
    // Entries of the wrong type or with missing fields are put before the good one. The last name
    // differs from this platform only by a trailing space and must not be taken for it.
    for (const char* others : {R"("windows-x86_64":{"signature":"x"})", R"("darwin-aarch64":"soon")",
                               R"("linux-aarch64":null,"windows-x86_64":[1,2])", R"("linux-x86_64 ":{})"}) {
        const std::string text = std::string(R"({"version":"0.2.0","platforms":{)") + others +
                                 R"(,"linux-x86_64":{"url":"https://h/a","signature":"c2ln"}}})";
        const auto r = decide(text);
        ASSERT_TRUE(r.ok()) << others;
        const auto& update = *r;
        ASSERT_TRUE(update) << others;
        EXPECT_EQ(update->artifact.url, "https://h/a");
        EXPECT_EQ(update->artifact.signature, "c2ln");
    }
}

TEST(UpdaterSettings, ReadsEndpointsAndKey) {
    const auto ok = up::parse_updater_settings(nlohmann::json::parse(
        R"({"endpoints":["https://kinetrope.app/api/desktop-updates/latest.json"],"pubkey":"abc","windows":{"installMode":"quiet"}})"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->endpoints.at(0), "https://kinetrope.app/api/desktop-updates/latest.json");
    // The JSON holds no version, so this one comes from the program itself.
    EXPECT_EQ(ok->current_version, "0.1.5");
    // Both endpoints and pubkey are required, the list must hold at least one address, and its
    // items must be strings.
    for (const char* bad : {R"({})", R"({"endpoints":[],"pubkey":"k"})", R"({"endpoints":["https://x"]})",
                            R"({"endpoints":[1],"pubkey":"k"})", R"(null)"}) {
        EXPECT_FALSE(up::parse_updater_settings(nlohmann::json::parse(bad)).ok()) << bad;
    }
}

// The address is refused for its scheme, so the error is about HTTPS and not about a failed
// connection to port 1.
TEST(UpdaterCore, RefusesPlainHttpFeedWithoutNetwork) {
    up::UpdaterSettings s;
    s.endpoints = {"http://127.0.0.1:1/latest.json"};
    s.pubkey = "x";
    up::Updater updater(s);
    const auto r = updater.check();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Could not fetch the release feed: Only HTTPS addresses are allowed: http://127.0.0.1:1/latest.json");
    // The calls depend on each other: download needs a check that found an update, and install
    // needs a finished, verified download. After the failed check both must refuse with a text
    // instead of acting.
    EXPECT_EQ(updater.download({}), "No update is available; check for updates first.");
    EXPECT_EQ(updater.install(), "No verified update has been downloaded.");
}
