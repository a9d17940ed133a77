/*
 * Takes an update through its stages: find a newer release, download and verify it, put it over
 * the executable. check leaves its finding in found_, download turns that into a file in
 * verified_, and install uses up both, so the calls must come in this order. mutex_ guards these
 * two fields but is not held during network access, where downloading_ keeps a second download
 * out.
 */
#include "desktop/plugins/updater/updater.hpp"

#include <cstdlib>

#include "desktop/plugins/updater/install.hpp"
#include "desktop/plugins/updater/minisign.hpp"
#include "platform/private_file.hpp"
#include "platform/process.hpp"

namespace desktop::plugins::updater {

namespace fs = std::filesystem;

namespace {

// The search resumes behind the inserted text, so a value containing the placeholder cannot loop.
// from must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// The platform is split at its first dash: "linux-x86_64" gives target "linux" and arch "x86_64".
// Without a dash the arch is empty.
std::string expand_endpoint(std::string url, const UpdaterSettings& settings) {
    const std::string& platform = settings.platform;
    const auto dash = platform.find('-');
    replace_all(url, "{{current_version}}", settings.current_version);
    replace_all(url, "{{target}}", platform.substr(0, dash));
    replace_all(url, "{{arch}}", dash == std::string::npos ? "" : platform.substr(dash + 1));
    return url;
}

// Expects a file in a directory of its own. fs::remove deletes a directory only when empty, so the
// file goes first; errors are ignored.
void remove_with_directory(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(file.parent_path(), ec);
}

}  // namespace

// Fills only endpoints and pubkey. One endpoint that is not a string refuses the whole settings,
// and the key itself is not parsed until download.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& settings) {
    UpdaterSettings out;
    if (!settings.is_object()) return std::string("The updater settings are missing.");
    const auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
        return std::string("The updater settings name no release feed.");
    }
    for (const auto& e : *endpoints) {
        if (!e.is_string()) return std::string("The updater settings name an invalid release feed.");
        out.endpoints.push_back(e.get<std::string>());
    }
    const auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string())
        return std::string("The updater settings have no public key.");
    out.pubkey = pubkey->get<std::string>();
    return out;
}

Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

Updater::~Updater() {
    std::lock_guard lock(mutex_);
    discard_download_locked();
}

// Callers must already hold mutex_.
void Updater::discard_download_locked() {
    if (verified_) remove_with_directory(*verified_);
    verified_.reset();
}

// Tries the endpoints in order. Only a failed fetch or an unreadable feed moves on to the next;
// the first readable feed decides, even if select_update then reports an error.
Result<std::optional<AvailableUpdate>> Updater::check() {
    std::string last_error = "The release feed could not be read.";
    for (const auto& endpoint : settings_.endpoints) {
        const std::string url = expand_endpoint(endpoint, settings_);
        auto fetched = fetch_text(url, settings_.feed_limits);
        if (!fetched) {
            last_error = "Could not fetch the release feed: " + fetched.error().message;
            continue;
        }
        const auto feed = parse_release_feed(*fetched, settings_.platform);
        if (!feed) {
            last_error = feed.error();
            continue;
        }
        auto selected = select_update(*feed, settings_.current_version);
        if (selected) {
            const std::optional<AvailableUpdate>& update = *selected;
            std::lock_guard lock(mutex_);
            // A repeated check with the same version and address keeps the verified file; a
            // different offer, or none, drops it.
            if (!found_ || !update || found_->version != update->version ||
                found_->artifact.url != update->artifact.url) {
                discard_download_locked();
            }
            found_ = update;
        }
        return selected;
    }
    return last_error;
}

std::optional<std::string> Updater::download(const TransferProgress& progress) {
    std::optional<AvailableUpdate> update;
    {
        std::lock_guard lock(mutex_);
        // Working on a copy lets the lock go before the long transfer.
        update = found_;
    }
    if (!update) return std::string("No update is available; check for updates first.");
    // exchange sets the flag and returns its old value in one step, so of two simultaneous callers
    // only one gets through.
    if (downloading_.exchange(true)) return std::string("The update is already being downloaded.");
    // Clears the flag on each return path below, errors included.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{downloading_};

    const auto key = parse_minisign_key_setting(settings_.pubkey);
    if (!key) return key.error();
    // A signature that cannot verify is refused before any byte is fetched.
    const auto signature = read_minisign_signature(*key, update->artifact.signature);
    if (!signature) return signature.error();

    std::error_code ec;
    const fs::path parent = settings_.download_parent.empty() ? fs::temp_directory_path(ec) : settings_.download_parent;
    if (ec) return std::string("The update could not be downloaded: no temporary directory.");
    const auto download_dir = platform::create_temp_dir(parent, "kinetrope-update-");
    if (!download_dir) return std::string("The update could not be downloaded: no temporary directory.");
    const fs::path file = *download_dir / "update";

    if (auto fetched = fetch_to_file(update->artifact.url, file, settings_.download_limits, progress); !fetched) {
        remove_with_directory(file);
        return "The update could not be downloaded: " + fetched.error().message;
    }
    if (auto err = verify_minisign_file(*key, *signature, file)) {
        remove_with_directory(file);
        return err;
    }
    std::lock_guard lock(mutex_);
    // The earlier download goes only now, so a failed attempt leaves it installable.
    discard_download_locked();
    verified_ = file;
    return std::nullopt;
}

std::optional<std::string> Updater::install() {
    // Held during the copy as well, so a concurrent check or download cannot delete the file
    // meanwhile.
    std::lock_guard lock(mutex_);
    if (!verified_) return std::string("No verified update has been downloaded.");
    fs::path target = settings_.install_target;
    if (target.empty()) {
        auto exe = platform::executable_path();
        if (!exe.ok()) return std::string("The running executable cannot be determined.");
        target = exe.value();
    }
    // A failure keeps verified_, so install can be tried again without a new download.
    if (auto err = install_executable(*verified_, target)) return err;
    discard_download_locked();
    // Another download now needs a new check first.
    found_.reset();
    return std::nullopt;
}

}  // namespace desktop::plugins::updater
