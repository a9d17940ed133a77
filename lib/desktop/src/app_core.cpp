/*
 * Moves work from other threads onto the default GLib main loop and keeps the app's listeners,
 * managed states and exit flags. An emit packs its event and payload into a queued closure; on the
 * main thread that closure calls deliver, which serves native listeners first and page channels
 * second. The state and listener maps are touched under the core's mutex, which deliver releases
 * before it calls out, so a listener may itself add or remove listeners.
 */
#include "app_core.hpp"

#include <glib.h>

#include "desktop/app_handle.hpp"
#include "window_core.hpp"

namespace desktop::detail {

void MainQueue::push(std::function<void()> fn) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        ++unfinished_;
        // Only the push that finds scheduled_ false attaches a source: three pushes before a drain
        // share one.
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (!schedule) return;
    // The source owns this heap copy of the shared_ptr, so the queue stays alive until the source
    // is destroyed and the notify below deletes the copy.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where steady event traffic could hold queued work
    // back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
            return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void MainQueue::run_in_order(std::function<void()> fn) {
    if (AppHandle::on_main_thread()) {
        bool nothing_ahead = false;
        {
            std::lock_guard lock(mutex_);
            // Functions taken by a running drain still count, so a call made from inside one of
            // them is queued behind the rest of its batch.
            nothing_ahead = unfinished_ == 0;
        }
        if (nothing_ahead) {
            fn();
            return;
        }
    }
    push(std::move(fn));
}

void MainQueue::drain() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(queue_);
        // Cleared before the batch runs, so a function that pushes more work schedules a new
        // source; that work waits for the next drain.
        scheduled_ = false;
    }
    for (auto& fn : work) fn();
    std::lock_guard lock(mutex_);
    // If 3 functions were taken and 1 was pushed meanwhile, the count goes from 4 to 1.
    unfinished_ -= work.size();
}

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(mutex);
    // An existing entry of the same type is kept, and the result is then false.
    return states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard lock(mutex);
    auto it = states.find(type);
    return it == states.end() ? nullptr : it->second;
}

ListenerId AppCore::listen_native(const std::string& event, EventListener fn) {
    ListenerId id = next_listener++;
    std::lock_guard lock(mutex);
    // Held by shared_ptr so that a callback removed while it runs stays alive until deliver is
    // done with it.
    native_listeners.emplace(id, std::make_pair(event, std::make_shared<EventListener>(std::move(fn))));
    return id;
}

ListenerId AppCore::listen_page(PageListener listener) {
    ListenerId id = next_listener++;
    std::lock_guard lock(mutex);
    page_listeners.emplace(id, std::move(listener));
    return id;
}

void AppCore::unlisten(ListenerId id) {
    std::lock_guard lock(mutex);
    // Both maps draw ids from one counter, so at most one of these erases finds an entry.
    native_listeners.erase(id);
    page_listeners.erase(id);
}

void AppCore::deliver(const std::string& event, const nlohmann::json& payload,
                      const std::optional<std::string>& target) {
    std::vector<std::pair<ListenerId, std::shared_ptr<EventListener>>> natives;
    std::vector<std::pair<ListenerId, ChannelPtr>> pages;
    {
        std::lock_guard lock(mutex);
        for (auto& [id, entry] : native_listeners) {
            if (entry.first == event) natives.emplace_back(id, entry.second);
        }
        for (auto& [id, entry] : page_listeners) {
            // A target narrows page listeners only; native listeners get the event whatever its
            // target.
            if (entry.event == event && (!target || entry.window_label == *target)) {
                pages.emplace_back(id, entry.channel);
            }
        }
    }
    for (auto& [id, fn] : natives) {
        {
            // A listener removed by an earlier one in this delivery is not called.
            std::lock_guard lock(mutex);
            if (!native_listeners.count(id)) continue;
        }
        (*fn)(Event{event, payload, id});
    }
    for (auto& [id, channel] : pages) {
        nlohmann::json message = {{"event", event}, {"id", id}, {"payload", payload}};
        if (channel->send(message.dump())) unlisten(id);  // the page is gone
    }
}

void AppCore::emit(const std::string& event, nlohmann::json payload, std::optional<std::string> target) {
    auto self = shared_from_this();
    run_on_main([self, event, payload = std::move(payload), target = std::move(target)] {
        self->deliver(event, payload, target);
    });
}

void AppCore::run_on_main(std::function<void()> fn) { queue->push(std::move(fn)); }

void AppCore::run_on_main_in_order(std::function<void()> fn) { queue->run_in_order(std::move(fn)); }

void AppCore::request_exit(int code, bool restart) {
    exit_code = code;
    exit_requested = true;
    // A restart request sticks while the exit code follows the last call: a restart and then an
    // exit with 3 still restarts, with code 3 stored.
    restart_requested = restart_requested || restart;
    // While loop is null only the flags are set; run() checks exit_requested before it enters the
    // loop.
    if (loop) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

void AppCore::window_destroyed(const std::string& label) {
    windows.erase(label);
    // Like most desktop apps: closing the last window ends the app.
    if (windows.empty() && any_window_opened && !exit_requested) request_exit(0, false);
}

}  // namespace desktop::detail
