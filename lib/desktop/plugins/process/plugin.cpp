#include "desktop/plugins/process.hpp"

#include <cstdio>

#include <unistd.h>

#include "desktop/plugins/single_instance.hpp"
#include "platform/url_scheme.hpp"

namespace desktop::plugins {

std::optional<std::string> ProcessPlugin::initialize(AppHandle&, const nlohmann::json&) {
    // Read now: the command line in /proc can change once the program edits argv.
    arguments_ = own_command_line();
    return std::nullopt;
}

void ProcessPlugin::on_exit(AppHandle&) {
    if (!restart_requested_) return;
    // Plug-ins registered before this one (the single-instance lock among
    // them) have let go by now. "/proc/self/exe" would start the old image
    // again after an update replaced the file, so start the file at the path.
    const auto exe = platform::running_executable();
    if (!exe || arguments_.empty()) return;
    std::vector<char*> argv;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(exe->c_str(), argv.data());
    std::perror("restart failed");  // the framework's own restart is tried next
}

bool ProcessPlugin::handle_command(std::string_view command, CommandRequest& request) {
    if (command == "restart") {
        const AppHandle app = request.app();
        restart_requested_ = true;
        request.resolve(nullptr);
        app.restart();
        return true;
    }
    if (command == "exit") {
        int code = 0;
        if (request.args().contains("code")) {
            auto arg = request.arg<int>("code");
            if (!arg) {
                request.reject(arg.error);
                return true;
            }
            code = *arg;
        }
        const AppHandle app = request.app();
        request.resolve(nullptr);
        app.exit(code);
        return true;
    }
    return false;
}

}  // namespace desktop::plugins
