/*
 * Connects the page's updater commands to up::Updater. initialize passes the settings to
 * configure, which builds a shared Updater or keeps an error text for later calls. handle_command
 * moves the request into background work, which answers it and reports a download over a channel.
 * What was found and downloaded lives in the Updater, so "install" relies on an earlier
 * "download", and that on an earlier "check".
 */
#include "desktop/plugins/updater.hpp"

#include <thread>

#if __has_include("runtime/task.hpp")
#include "runtime/task.hpp"
#endif

#include "desktop/context.hpp"
#include "desktop/plugins/updater/semver.hpp"

namespace desktop::plugins {

namespace up = updater;

namespace {

// Blocking work (HTTPS, disk) must not hold up the main loop: it goes to the
// run time's blocking pool (a plain thread only in builds without lib/runtime).
template <class Work>
void run_blocking(Work work) {
#if __has_include("runtime/task.hpp")
    (void)rt::spawn_blocking(std::move(work));
#else
    // Nothing waits for a detached thread, so the work must own or share whatever it uses.
    std::thread(std::move(work)).detach();
#endif
}

// Null data leaves the key out: "Finished" is sent as {"event":"Finished"}.
std::string progress_message(const char* event, nlohmann::json data) {
    nlohmann::json m{{"event", event}};
    if (!data.is_null()) m["data"] = std::move(data);
    return m.dump();
}

// Without a channel both callbacks stay empty, which the transfer code takes as no progress
// wanted.
up::TransferProgress channel_progress(const ChannelPtr& channel) {
    up::TransferProgress progress;
    if (!channel) return progress;
    progress.started = [channel](std::optional<std::uint64_t> length) {
        channel->send(progress_message(
            "Started", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}));
    };
    progress.chunk = [channel](std::size_t n) { channel->send(progress_message("Progress", {{"chunkLength", n}})); };
    return progress;
}

}  // namespace

std::optional<std::string> UpdaterPlugin::initialize(AppHandle& app, const nlohmann::json& settings) {
    const auto& context = app.context();
    configure(settings, up::parse_version(context.package.version) ? context.package.version : context.version);
    return std::nullopt;
}

void UpdaterPlugin::configure(const nlohmann::json& settings, std::string_view running_version) {
    auto parsed = up::parse_updater_settings(settings);
    if (!parsed) {
        // A build without a feed still runs; the page's calls get this text.
        settings_error_ = parsed.error();
        // A command still running keeps the old Updater alive through its own shared_ptr.
        updater_.reset();
        return;
    }
    auto s = *std::move(parsed);
    // A version that does not parse leaves current_version at its default.
    if (up::parse_version(running_version)) s.current_version = std::string(running_version);
    if (!options_.install_target.empty()) s.install_target = options_.install_target;
    if (!options_.download_parent.empty()) s.download_parent = options_.download_parent;
    updater_ = std::make_shared<up::Updater>(std::move(s));
}

// The result says whether the command belongs to this plugin, not whether it worked; failures
// reach the page through reject.
bool UpdaterPlugin::handle_command(std::string_view command, CommandRequest& request) {
    const bool known =
        command == "check" || command == "download" || command == "install" || command == "download_and_install";
    if (!known) return false;
    if (!updater_) {
        request.reject(settings_error_.empty() ? "The updater is not configured." : settings_error_);
        return true;
    }
    ChannelPtr channel;
    if (command == "download" || command == "download_and_install") {
        // The channel has to be taken out before request is moved into the work below.
        auto ch = request.channel_arg("onEvent");
        if (!ch) {
            request.reject(ch.error().text);
            return true;
        }
        channel = *ch;
    }
    // The command is copied because the string_view may not outlive this call, while the work
    // does.
    run_blocking([updater = updater_, cmd = std::string(command), channel, req = std::move(request)]() mutable {
        if (cmd == "check") {
            auto result = updater->check();
            if (!result) {
                req.reject(result.error());
            } else {
                const std::optional<up::AvailableUpdate>& update = *result;
                req.resolve(update ? up::update_to_json(*update) : nlohmann::json(nullptr));
            }
            return;
        }
        // "download_and_install" passes through both halves; "download" returns after the first
        // and "install" skips it.
        if (cmd != "install") {
            auto err = updater->download(channel_progress(channel));
            // Sent after verification, not at the last byte, so the page hears "Finished" only for
            // a file that can be installed.
            if (!err && channel) channel->send(progress_message("Finished", nullptr));
            if (err) {
                req.reject(*err);
                return;
            }
            if (cmd == "download") {
                req.resolve(nullptr);
                return;
            }
        }
        if (auto err = updater->install()) {
            req.reject(*err);
        } else {
            req.resolve(nullptr);
        }
    });
    return true;
}

}  // namespace desktop::plugins
