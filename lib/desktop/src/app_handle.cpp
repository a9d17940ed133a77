/*
 * Forwards application calls to the shared core, which each handle keeps alive through a
 * shared_ptr. Emit, exit and restart are posted to the main loop's queue and return before they
 * take effect, while state and listener calls act at once under the core's mutex. Window lookup
 * answers only on the recorded main thread, because the window map has no lock.
 */
#include "desktop/app_handle.hpp"

#include <stdexcept>

#include "app_core.hpp"
#include "window_core.hpp"

namespace desktop {

namespace {
// Set by the builder on the thread that initialises GTK and runs the loop.
std::atomic<std::thread::id> g_main_thread{std::this_thread::get_id()};
}  // namespace

namespace detail {
// Replaces the starting value, the thread that ran static initialisation. Window lookup and the
// queue's run-at-once path both depend on it.
void set_main_thread(std::thread::id id) { g_main_thread = id; }
}  // namespace detail

bool AppHandle::on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {
    // The other methods dereference core_ without a check, so a null core is refused here.
    if (!core_) throw std::invalid_argument("AppHandle needs an application");
}

// The plug-ins are stored without initialize being called on them, and no loop is started: posted
// work waits until something drains the queue or iterates the default main context.
AppHandle AppHandle::detached(Context context, std::vector<std::unique_ptr<Plugin>> plugins) {
    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->plugins = std::move(plugins);
    return AppHandle(core);
}

const Context& AppHandle::context() const { return core_->context; }

std::optional<std::string> AppHandle::create_window(const WindowConfig& config) {
    return detail::create_window(core_, config);
}

// An empty result means either an unknown label or a call from another thread.
std::optional<Window> AppHandle::window(const std::string& label) const {
    if (!on_main_thread()) {
        // The map is the main thread's; elsewhere hand out nothing rather than race.
        return std::nullopt;
    }
    auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return std::nullopt;
    return Window(it->second);
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    return core_->manage(type, std::move(value));
}

std::shared_ptr<void> AppHandle::state_erased(std::type_index type) const { return core_->state(type); }

void AppHandle::emit(const std::string& event, nlohmann::json payload) const {
    core_->emit(event, std::move(payload), std::nullopt);
}

void AppHandle::emit_to(const std::string& target, const std::string& event, nlohmann::json payload) const {
    core_->emit(event, std::move(payload), target);
}

ListenerId AppHandle::listen(const std::string& event, EventListener listener) const {
    return core_->listen_native(event, std::move(listener));
}

void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

void AppHandle::run_on_main(std::function<void()> fn) const { core_->run_on_main(std::move(fn)); }

void AppHandle::exit(int code) const {
    // The closure holds its own reference to the core, so it may run after this handle is gone.
    auto core = core_;
    core_->run_on_main([core, code] { core->request_exit(code, false); });
}

void AppHandle::restart() const {
    auto core = core_;
    // The exit code is read when the closure runs, so a code set by work queued earlier is kept.
    core_->run_on_main([core] { core->request_exit(core->exit_code, true); });
}

void AppHandle::on_exit(std::function<void()> hook) const {
    std::lock_guard lock(core_->mutex);
    // run() calls the hooks in this order once the loop has ended, before windows and plug-ins are
    // torn down.
    core_->exit_hooks.push_back(std::move(hook));
}

Plugin* AppHandle::plugin_named(const std::string& name) const {
    for (Plugin* p : plugins()) {
        if (p->name() == name) return p;
    }
    return nullptr;
}

// The pointers are borrowed: the core owns the plug-ins, and run() destroys them at the end of its
// teardown.
std::vector<Plugin*> AppHandle::plugins() const {
    std::vector<Plugin*> out;
    for (auto& p : core_->plugins) out.push_back(p.get());
    return out;
}

}  // namespace desktop
