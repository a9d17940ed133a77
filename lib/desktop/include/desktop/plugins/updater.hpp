#pragma once
// Updater plug-in: the page's "plugin:updater|check", "download", "install" and
// "download_and_install". Network and disk work runs off the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop/plugin.hpp"
#include "desktop/plugins/updater/updater.hpp"

namespace desktop::plugins {

class UpdaterPlugin : public Plugin {
public:
    struct Options {
        std::filesystem::path install_target;   // empty: the running executable
        std::filesystem::path download_parent;  // empty: the system temp directory
    };
    UpdaterPlugin() = default;
    explicit UpdaterPlugin(Options options) : options_(std::move(options)) {}

    std::string name() const override { return "updater"; }
    // Settings: {"endpoints": [feed URL, ...], "pubkey": "<base64 minisign key file>"}.
    std::optional<std::string> initialize(AppHandle& app, const nlohmann::json& settings) override;
    bool handle_command(std::string_view command, CommandRequest& request) override;

    // What initialize does with the settings; `running_version` when it is a
    // semantic version, else 0.1.5. Separate so tests can configure without an app.
    void configure(const nlohmann::json& settings, std::string_view running_version);

    // Null until initialised, or when the settings could not be used.
    std::shared_ptr<updater::Updater> core() const { return updater_; }

private:
    Options options_;
    std::shared_ptr<updater::Updater> updater_;
    std::string settings_error_;
};

}  // namespace desktop::plugins
