/*
 * Turns the text of a release feed into a ReleaseFeed and decides whether it offers something
 * newer than the running version. parse_release_feed reads the entry for one platform key,
 * select_update compares versions and vets the address, and update_to_json shapes the outcome for
 * the page. Nothing here fetches data or keeps state between calls.
 */
#include "desktop/plugins/updater/feed.hpp"

#include "platform/process.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include "desktop/plugins/updater/semver.hpp"

namespace desktop::plugins::updater {

namespace {

// A field of the wrong type counts as absent, so a numeric "version" is refused like a missing
// one.
std::optional<std::string> string_field(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

const std::string kBadFeed = "The release feed could not be read.";

}  // namespace

std::string current_platform_key() {
    std::string arch = platform::machine_name();
    if (arch == "arm64") arch = "aarch64";
    return "linux-" + arch;
}

bool is_https_url(std::string_view url) {
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return false;
    std::string scheme(parsed->scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "https" && parsed->has_authority() && !parsed->host().empty();
}

Result<ReleaseFeed> parse_release_feed(std::string_view json_text, const std::string& platform_key) {
    // The false turns exceptions off; malformed JSON comes back as a discarded value instead.
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return kBadFeed;
    ReleaseFeed feed;
    const auto version = string_field(doc, "version");
    if (!version) return kBadFeed;
    feed.version = *version;
    feed.notes = string_field(doc, "notes").value_or("");
    feed.pub_date = string_field(doc, "pub_date");
    feed.platform = platform_key;
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return kBadFeed;
    const auto entry = platforms->find(platform_key);
    // A feed without a build for this platform is still valid; select_update complains only if its
    // version is newer.
    if (entry == platforms->end()) return feed;
    if (!entry->is_object()) return kBadFeed;
    const auto url = string_field(*entry, "url");
    if (!url) return kBadFeed;
    // A missing signature is accepted here as an empty string and refused later by
    // read_minisign_signature.
    feed.artifact = ReleaseArtifact{*url, string_field(*entry, "signature").value_or("")};
    return feed;
}

Result<std::optional<AvailableUpdate>> select_update(const ReleaseFeed& feed, const std::string& current_version) {
    const auto offered = parse_version(feed.version);
    if (!offered) return std::string("The release feed names an invalid version.");
    const auto current = parse_version(current_version);
    if (!current) return std::string("The running version is invalid.");
    // An empty optional is a success that means no update. Because this precedes the artifact
    // checks, running 1.2.0 with 1.2.0 offered is no error even without a download for this
    // platform.
    if (compare_versions(*offered, *current) <= 0) return std::optional<AvailableUpdate>{};
    if (!feed.artifact) return "The release feed has no download for " + feed.platform + ".";
    if (!is_https_url(feed.artifact->url)) return std::string("The update's download address is not HTTPS.");
    return std::optional<AvailableUpdate>{
        AvailableUpdate{feed.version, current_version, feed.pub_date, feed.notes, *feed.artifact}};
}

nlohmann::json update_to_json(const AvailableUpdate& update) {
    return nlohmann::json{{"version", update.version},
                          {"currentVersion", update.current_version},
                          {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr)},
                          {"body", update.body}};
}

}  // namespace desktop::plugins::updater
