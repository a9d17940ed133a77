/*
 * Answers the restart and exit commands, resolving the request before acting on the app, and
 * leaves other commands unanswered by returning false.
 */
#include "desktop/plugins/process.hpp"

namespace desktop::plugins {

bool ProcessPlugin::handle_command(std::string_view command, CommandRequest& request) {
    if (command == "restart") {
        const AppHandle app = request.app();
        request.resolve(nullptr);
        app.restart();
        return true;
    }
    if (command == "exit") {
        int code = 0;
        // Without "code" the exit code is 0; one that cannot be read as an int rejects the request
        // without exiting.
        if (request.args().contains("code")) {
            auto arg = request.arg<int>("code");
            if (!arg) {
                request.reject(arg.error().text);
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
