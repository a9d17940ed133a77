#pragma once
// The release feed (see README "Release feed") and the decision whether it
// offers an update for this build.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace desktop::plugins::updater {

struct ReleaseArtifact {
    std::string url;        // https only
    std::string signature;  // base64 of the .minisig text; empty: unsigned
};

struct ReleaseFeed {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::map<std::string, ReleaseArtifact> platforms;
};

struct AvailableUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::string body;
    ReleaseArtifact artifact;
};

// "linux-x86_64", "linux-aarch64", ...
std::string current_platform_key();

std::variant<ReleaseFeed, std::string> parse_release_feed(std::string_view json_text);

// An update when the feed's version is newer than `current_version`, none when
// it is the same or older, an error sentence when the feed cannot be used.
std::variant<std::optional<AvailableUpdate>, std::string> select_update(const ReleaseFeed& feed,
                                                                      const std::string& current_version,
                                                                      const std::string& platform_key);

// What the page receives from check: {version, currentVersion, date, body}.
nlohmann::json update_to_json(const AvailableUpdate& update);

// True for an absolute https URL.
bool is_https_url(std::string_view url);

}  // namespace desktop::plugins::updater
