#pragma once
// Describes the application before it runs: plug-ins (registration order; a
// plug-in replaces an earlier one of the same name), managed state (one value
// per type; a second value of a type is a start-up fault), the setup hook and
// the command dispatcher. GTK-free.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "desktop/app_handle.hpp"
#include "desktop/command_request.hpp"
#include "desktop/context.hpp"
#include "desktop/plugin.hpp"

namespace desktop {

// Exit status of a start-up the framework ends (a failed setup).
inline constexpr int kStartupFaultStatus = 101;

// Runs on the main thread once the loop is ready; an error text ends start-up
// with "Failed to setup app: <text>" on standard error.
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;
// Gets every command without the "plugin:" prefix that passed the access
// check. Returns true when it took the request (moved it out or answered it);
// false: the framework answers "Command <name> not found".
using InvokeHandler = std::function<bool(CommandRequest&)>;

class AppBuilder {
public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    template <class T>
    AppBuilder& manage(std::shared_ptr<T> value) {
        return manage_erased(typeid(T), std::move(value));
    }
    AppBuilder& setup(SetupHook hook);
    AppBuilder& invoke_handler(InvokeHandler handler);

    // Registered plug-in names, in order (for tests and diagnostics).
    std::vector<std::string> plugin_names() const;
    // The first start-up fault met while describing the app, if any.
    const std::optional<std::string>& fault() const;

    // Initialises GTK, registers the state, initialises the plug-ins in order.
    // Then run() the loop. An error text: the app could not be built.
    struct Built;
    struct BuildResult {
        std::unique_ptr<Built> app;  // null on error
        std::string error;
    };
    BuildResult build(Context context) &&;

private:
    AppBuilder& manage_erased(std::type_index type, std::shared_ptr<void> value);

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// A built application, ready to run its loop on the calling (main) thread.
struct AppBuilder::Built {
    explicit Built(std::shared_ptr<detail::AppCore> core);
    ~Built();
    AppHandle handle() const;
    // Runs setup, then the loop until exit or the last window closes. Returns
    // the exit status (kStartupFaultStatus after a setup failure). Re-executes the process here
    // when restart() was asked for.
    int run();

    std::shared_ptr<detail::AppCore> core;
};

}  // namespace desktop
