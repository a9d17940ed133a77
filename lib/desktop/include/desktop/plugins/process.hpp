#pragma once
// Process plug-in: "plugin:process|exit" {code} ends the event loop with that
// status; "plugin:process|restart" ends it and, once the app has shut down, the
// framework starts the executable now at the program's path with the same
// arguments, so that an update installed over it is what runs next.
#include <string>

#include "desktop/plugin.hpp"

namespace desktop::plugins {

class ProcessPlugin : public Plugin {
public:
    std::string name() const override { return "process"; }
    bool handle_command(std::string_view command, CommandRequest& request) override;
};

}  // namespace desktop::plugins
