#include "desktop/app_builder.hpp"

#include "platform/process.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include <gtk/gtk.h>
#include <unistd.h>

#include "app_core.hpp"
#include "window_core.hpp"

namespace desktop {

struct AppBuilder::Parts {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::optional<std::string> fault;
    SetupHook setup;
    InvokeHandler invoke_handler;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    if (!plugin) return *this;
    const std::string name = plugin->name();
    std::erase_if(parts_->plugins, [&](const std::unique_ptr<Plugin>& p) { return p->name() == name; });
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    if (!parts_->states.emplace(type, std::move(value)).second && !parts_->fault) {
        parts_->fault = std::string("state of type ") + type.name() + " is already managed";
    }
    return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    parts_->invoke_handler = std::move(handler);
    return *this;
}

std::vector<std::string> AppBuilder::plugin_names() const {
    std::vector<std::string> names;
    for (auto& p : parts_->plugins) names.push_back(p->name());
    return names;
}

const std::optional<std::string>& AppBuilder::fault() const { return parts_->fault; }

AppBuilder::BuildResult AppBuilder::build(Context context) && {
    BuildResult result;
    if (parts_->fault) {
        result.error = *parts_->fault;
        return result;
    }
    detail::set_main_thread(std::this_thread::get_id());
    // The program name keys the web view's data folders and the window class.
    if (!context.identifier.empty()) g_set_prgname(context.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        result.error = "cannot open the display";
        return result;
    }
    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->setup = std::move(parts_->setup);
    core->invoke_handler = std::move(parts_->invoke_handler);
    core->states = std::move(parts_->states);
    core->plugins = std::move(parts_->plugins);

    AppHandle handle(core);
    for (auto& plugin : core->plugins) {
        const std::string name = plugin->name();
        const auto& all = core->context.plugin_settings;
        nlohmann::json settings = all.is_object() && all.contains(name) ? all.at(name) : nlohmann::json();
        if (auto error = plugin->initialize(handle, settings)) {
            result.error = "plug-in " + name + " failed to initialize: " + *error;
            return result;
        }
    }
    result.app = std::make_unique<Built>(core);
    return result;
}

AppBuilder::Built::Built(std::shared_ptr<detail::AppCore> c) : core(std::move(c)) {}
AppBuilder::Built::~Built() = default;

AppHandle AppBuilder::Built::handle() const { return AppHandle(core); }

namespace {

void re_execute(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // "/proc/self/exe" would start the old image again after an update replaced
    // the file; start the file that is now at the program's path.
    const auto exe = platform::executable_path();
    std::fflush(nullptr);
    platform::close_descriptors_on_exec(3);
    execv(exe.ok() ? exe.value().c_str() : "/proc/self/exe", argv.data());
    std::perror("restart failed");
}

}  // namespace

int AppBuilder::Built::run() {
    // Read now: /proc/self/cmdline can change once the program edits argv.
    const auto arguments = platform::own_command_line();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    core->loop = loop;
    auto shared = core;
    core->run_on_main([shared] {
        if (!shared->setup || shared->exit_requested) return;
        AppHandle app(shared);
        if (auto error = shared->setup(app)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
            shared->request_exit(kStartupFaultStatus, false);
        }
    });
    if (!core->exit_requested) g_main_loop_run(loop);
    core->loop = nullptr;

    std::vector<std::function<void()>> exit_hooks;
    {
        std::lock_guard lock(core->mutex);
        exit_hooks.swap(core->exit_hooks);
    }
    for (auto& hook : exit_hooks) hook();

    // Tear down: windows first, then the plug-ins (which may hold locks or
    // sockets a restarted process needs).
    auto windows = core->windows;
    for (auto& [label, window] : windows) {
        if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // WebKit objects go now, on this thread; the core itself may outlive the
    // loop in handles held by worker threads.
    core->windows.clear();
    core->web.reset();
    AppHandle app(core);
    for (auto& plugin : core->plugins) plugin->on_exit(app);
    core->plugins.clear();
    g_main_loop_unref(loop);

    if (core->restart_requested) {
        // The web engine's helpers are children of this process: left running
        // they would hang on as zombies of the new image, which never reaps them.
        detail::end_web_processes();
        re_execute(arguments);
    }
    return core->exit_code;
}

}  // namespace desktop
