#pragma once
// The updater without the framework: check the feed, download and verify the
// artifact, install it. Blocking calls; the plug-in runs them on the blocking pool.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/plugins/updater/feed.hpp"
#include "desktop/plugins/updater/transfer.hpp"

namespace desktop::plugins::updater {

inline constexpr std::string_view kRunningVersion = "0.1.5";

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in order; {{current_version}}, {{target}}, {{arch}} expand
    std::string pubkey;                  // base64 of the minisign public-key file
    std::string current_version{kRunningVersion};
    std::string platform = current_platform_key();
    std::filesystem::path install_target;   // empty: the running executable
    std::filesystem::path download_parent;  // empty: the system temp directory
    TransferLimits feed_limits{std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(60), 1u << 20};
    TransferLimits download_limits{std::chrono::seconds(30), std::chrono::seconds(1800), std::chrono::seconds(60),
                                   1ull << 30};
};

// Reads the "updater" plug-in settings ({"endpoints": [...], "pubkey": "..."}).
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings);

class Updater {
public:
    explicit Updater(UpdaterSettings settings);
    ~Updater();  // a verified download that was never installed is deleted
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // None when the feed offers the same or an older version.
    Result<std::optional<AvailableUpdate>> check();
    // Downloads the update found by the last check and verifies its signature;
    // a download that does not verify is deleted. nullopt on success.
    std::optional<std::string> download(const TransferProgress& progress);
    // Installs the verified download over the target executable.
    std::optional<std::string> install();

    const UpdaterSettings& settings() const { return settings_; }

private:
    void discard_download_locked();

    UpdaterSettings settings_;
    std::mutex mutex_;
    std::optional<AvailableUpdate> found_;
    std::optional<std::filesystem::path> verified_;  // file inside its own private directory
    std::atomic<bool> downloading_{false};
};

}  // namespace desktop::plugins::updater
