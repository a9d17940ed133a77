#pragma once
// Process plug-in: "plugin:process|exit" {code} ends the event loop with that
// status; "plugin:process|restart" ends it and, once the app has shut down,
// starts the executable now at the program's path with the same arguments, so
// that an update installed over it is what runs next.
#include <atomic>
#include <string>
#include <vector>

#include "desktop/plugin.hpp"

namespace desktop::plugins {

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    std::optional<std::string> initialize(AppHandle& app, const nlohmann::json& settings) override;
    bool handle_command(std::string_view command, CommandRequest& request) override;
    void on_exit(AppHandle& app) override;

private:
    std::vector<std::string> arguments_;
    std::atomic<bool> restart_requested_{false};
};

}  // namespace desktop::plugins
