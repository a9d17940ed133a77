#pragma once
// The release feed (see README "Release feed") and the decision whether it
// offers an update for this build.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/plugins/updater/result.hpp"

namespace desktop::plugins::updater {

struct ReleaseArtifact {
    std::string url;        // https only
    std::string signature;  // base64 of the .minisig text; empty: unsigned
};

struct ReleaseFeed {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::string platform;                     // the one entry read from "platforms"
    std::optional<ReleaseArtifact> artifact;  // absent: the feed has no entry for it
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

// Reads the feed's common fields and the entry of `platform_key` only: entries
// for other platforms are not looked at, whatever they hold.
Result<ReleaseFeed> parse_release_feed(std::string_view json_text, const std::string& platform_key);

// An update when the feed's version is newer than `current_version`, none when
// it is the same or older, an error sentence when the feed cannot be used.
Result<std::optional<AvailableUpdate>> select_update(const ReleaseFeed& feed, const std::string& current_version);

// What the page receives from check: {version, currentVersion, date, body}.
nlohmann::json update_to_json(const AvailableUpdate& update);

// True for an absolute https URL.
bool is_https_url(std::string_view url);

}  // namespace desktop::plugins::updater
