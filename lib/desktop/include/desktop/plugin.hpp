#pragma once
// A framework plug-in: named, initialised with its settings, answering the page's
// "plugin:<name>|<command>" calls (after the access check). GTK-free.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/app_handle.hpp"
#include "desktop/command_request.hpp"

namespace desktop {

class Plugin {
public:
    virtual ~Plugin() = default;

    // Unique name: the settings key and the "<name>" of its command keys.
    virtual std::string name() const = 0;

    // Called in registration order after GTK is initialised and before the loop
    // runs; `settings` is context.plugin_settings[name()] (null when absent).
    // An error text stops start-up. May end the process (single instance).
    virtual std::optional<std::string> initialize(AppHandle& app, const nlohmann::json& settings) {
        (void)app;
        (void)settings;
        return std::nullopt;
    }

    // `command` is the part after "plugin:<name>|". Return false when it is not
    // one of the plug-in's commands (the framework then answers "not found");
    // when true, the request was moved out or answered.
    virtual bool handle_command(std::string_view command, CommandRequest& request) {
        (void)command;
        (void)request;
        return false;
    }

    // The event loop has ended; windows are gone, the app still exists.
    virtual void on_exit(AppHandle& app) { (void)app; }
};

template <class T>
T* AppHandle::plugin() const {
    for (Plugin* p : plugins()) {
        if (auto* typed = dynamic_cast<T*>(p)) return typed;
    }
    return nullptr;
}

}  // namespace desktop
