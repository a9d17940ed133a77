#pragma once
// The running application as seen from setup, commands and plug-ins. Copyable
// and cheap; every copy names the same application. GTK-free.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/event.hpp"
#include "desktop/window.hpp"
#include "desktop/window_config.hpp"

namespace desktop {

struct Context;
class Plugin;
namespace detail {
struct AppCore;
}

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core);

    // An application that runs no loop and opens no window, for tests: state,
    // events, plug-in lookup and run_on_main work (queued work runs when the
    // caller iterates the default GLib main context). Needs no display.
    static AppHandle detached(Context context, std::vector<std::unique_ptr<Plugin>> plugins = {});

    const Context& context() const;

    // Windows. create_window runs on the main thread (setup does); it applies
    // config.additional_browser_args (remote-debugging port and address).
    // window(label) answers on the main thread only (nullopt elsewhere).
    std::optional<std::string> create_window(const WindowConfig& config);
    std::optional<Window> window(const std::string& label) const;

    // Managed state, one value per type. manage answers false (and keeps the
    // first value) when the type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::move(value));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    // Events: to native listeners and to every page listener of that name.
    // Callable from any thread; delivery happens on the main thread.
    void emit(const std::string& event, nlohmann::json payload) const;
    // Only page listeners of the window labelled `target`, plus native listeners.
    void emit_to(const std::string& target, const std::string& event, nlohmann::json payload) const;
    ListenerId listen(const std::string& event, EventListener listener) const;
    // Any thread, also from inside a delivery: the listener is not called again.
    void unlisten(ListenerId id) const;

    // Queues `fn` onto the main loop; always queued, never run inline, so calls
    // keep their order whatever thread they come from.
    void run_on_main(std::function<void()> fn) const;
    static bool on_main_thread();

    // Ends the event loop; run() then returns `code`.
    void exit(int code) const;
    // Ends the event loop; after run() has torn everything down the process
    // re-executes itself with the same arguments.
    void restart() const;

    // Runs `hook` on the main thread once the event loop has ended, before the
    // windows close and before a restart re-executes the process; hooks run in
    // the order they were added. For work that must not outlive this image
    // (servers holding ports and sockets the next start needs).
    void on_exit(std::function<void()> hook) const;

    // The registered plug-in of type T, or nullptr (defined in plugin.hpp).
    template <class T>
    T* plugin() const;
    Plugin* plugin_named(const std::string& name) const;

    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    std::vector<Plugin*> plugins() const;

    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace desktop
