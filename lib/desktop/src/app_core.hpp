#pragma once
// The application's shared core behind every AppHandle: context, plug-ins,
// managed state, listeners, windows and the main-loop queue. Internal.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "desktop/app_builder.hpp"
#include "desktop/channel.hpp"
#include "desktop/context.hpp"
#include "desktop/event.hpp"
#include "desktop/plugin.hpp"

namespace desktop::detail {

void set_main_thread(std::thread::id id);

struct WebLayer;  // WebKit context and scheme handler (web_layer.cpp)
struct WebLayerDeleter {
    void operator()(WebLayer* layer) const;
};
// Ends and reaps the web engine's helper processes (web, network, GPU) that
// are still this process's children; call once the web layer is gone.
void end_web_processes();

// FIFO queue of work for the main loop; one idle source drains it, so order
// holds across threads.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    void push(std::function<void()> fn);
    // On the main thread with no queued work left to run, runs `fn` at once
    // (nothing can be ahead of it, and a turn of the loop is saved); else
    // queues it behind that work.
    void run_in_order(std::function<void()> fn);
    // Runs what is queued now (called from the idle source; tests may call it).
    void drain();

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::size_t unfinished_ = 0;  // queued, or taken by a drain that has not ended
    bool scheduled_ = false;
};

struct PageListener {
    std::string event;
    std::string window_label;
    ChannelPtr channel;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    Context context;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup;
    InvokeHandler invoke_handler;

    std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();

    // Guards states, listeners and exit hooks; never held while calling out.
    mutable std::mutex mutex;
    std::map<std::type_index, std::shared_ptr<void>> states;
    std::map<ListenerId, std::pair<std::string, std::shared_ptr<EventListener>>> native_listeners;
    std::map<ListenerId, PageListener> page_listeners;
    std::atomic<ListenerId> next_listener{1};
    std::vector<std::function<void()>> exit_hooks;

    // Main thread only.
    std::map<std::string, std::shared_ptr<WindowCore>> windows;
    std::unique_ptr<WebLayer, WebLayerDeleter> web;
    void* loop = nullptr;  // GMainLoop* while run() runs
    int exit_code = 0;
    bool exit_requested = false;
    bool restart_requested = false;
    bool any_window_opened = false;

    bool manage(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state(std::type_index type) const;

    ListenerId listen_native(const std::string& event, EventListener fn);
    ListenerId listen_page(PageListener listener);
    void unlisten(ListenerId id);
    // Delivers at once; call on the main thread.
    void deliver(const std::string& event, const nlohmann::json& payload, const std::optional<std::string>& target);
    void emit(const std::string& event, nlohmann::json payload, std::optional<std::string> target);

    void run_on_main(std::function<void()> fn);
    // The same, but at once when on the main thread with nothing queued.
    void run_on_main_in_order(std::function<void()> fn);
    void request_exit(int code, bool restart);
    void window_destroyed(const std::string& label);
};

}  // namespace desktop::detail
