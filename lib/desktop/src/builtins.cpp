// The framework's own commands the page may call: window, event and app.
#include <string>

#include "app_core.hpp"
#include "dispatch.hpp"
#include "window_core.hpp"

namespace desktop::detail {

namespace {

// Ends each command chain below, so an unknown name still gets an answer instead of leaving the
// page's promise pending.
void unsupported(CommandRequest& request) { request.reject(request.command() + " is not supported on this platform"); }

// Commands act on the window the request came from, looked up by its label. A null result means
// the request has already been rejected, so the caller just returns. An entry whose GtkWindow
// pointer is null counts as not open.
std::shared_ptr<WindowCore> calling_window(AppCore& app, CommandRequest& request) {
    auto it = app.windows.find(request.window_label());
    if (it == app.windows.end() || !it->second->window) {
        request.reject("The window " + request.window_label() + " is not open.");
        return nullptr;
    }
    return it->second;
}

void toggle_maximize(GtkWindow* window) {
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

nlohmann::json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }

// Uses GTK objects and the window map without a lock, so it must run on the main thread. Each
// branch answers the request once, with a value, null or a rejection.
void window_builtin(AppCore& app, const std::string& command, CommandRequest& request) {
    auto core = calling_window(app, request);
    if (!core) return;
    GtkWindow* window = core->window;
    GtkWidget* widget = GTK_WIDGET(window);
    // GTK measures in logical units; the size and position answers are multiplied by this factor
    // to give device pixels, so 800 by 600 at scale 2 is reported as 1600 by 1200.
    const int scale = gtk_widget_get_scale_factor(widget);
    // Null until the widget is realized. The state is then 0, so the queries for minimized,
    // fullscreen and always on top answer false.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);

    if (command == "close") {
        // Asks for a close as the title bar's button would, so a delete-event handler can still
        // refuse it. The promise settles on the request, not on the window being gone.
        gtk_window_close(window);
        request.resolve(nullptr);
    } else if (command == "minimize") {
        // The window manager carries this out, so is_minimized may still answer false right after
        // the promise settles.
        gtk_window_iconify(window);
        request.resolve(nullptr);
    } else if (command == "toggle_maximize") {
        toggle_maximize(window);
        request.resolve(nullptr);
    } else if (command == "internal_toggle_maximize") {
        // The title bar's double click: only when the window may change size.
        if (core->config.resizable && core->config.maximizable) toggle_maximize(window);
        // Resolves even when the toggle was skipped, so a double click on a fixed-size window
        // raises no error in the page.
        request.resolve(nullptr);
    } else if (command == "start_dragging") {
        // GTK starts a move from the button, root position and time of a real press. The page's
        // command does not supply them, so the last press recorded for the window is used, and
        // without one the move is refused.
        if (!core->last_press) {
            request.reject("start_dragging needs a pointer press on the window");
            return;
        }
        const PointerPress& press = *core->last_press;
        gtk_window_begin_move_drag(window, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
        request.resolve(nullptr);
    } else if (command == "is_maximized") {
        // gboolean is an int; the comparison makes the page receive true or false instead of 1 or
        // 0, here and in the queries below.
        request.resolve(gtk_window_is_maximized(window) != FALSE);
    } else if (command == "is_minimized") {
        request.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (command == "is_fullscreen") {
        request.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    } else if (command == "is_focused") {
        request.resolve(gtk_window_is_active(window) != FALSE);
    } else if (command == "is_visible") {
        request.resolve(gtk_widget_get_visible(widget) != FALSE);
    } else if (command == "is_decorated") {
        request.resolve(gtk_window_get_decorated(window) != FALSE);
    } else if (command == "is_resizable") {
        request.resolve(gtk_window_get_resizable(window) != FALSE);
    } else if (command == "is_maximizable") {
        // The same two conditions guard internal_toggle_maximize, so keep them in step. The plain
        // toggle_maximize command does not check them.
        request.resolve(core->config.maximizable && core->config.resizable);
    } else if (command == "is_minimizable") {
        request.resolve(core->config.minimizable);
    } else if (command == "is_closable") {
        request.resolve(gtk_window_get_deletable(window) != FALSE);
    } else if (command == "is_enabled") {
        request.resolve(gtk_widget_get_sensitive(widget) != FALSE);
    } else if (command == "is_always_on_top") {
        request.resolve((state & GDK_WINDOW_STATE_ABOVE) != 0);
    } else if (command == "inner_size") {
        request.resolve(
            size_json(gtk_widget_get_allocated_width(widget) * scale, gtk_widget_get_allocated_height(widget) * scale));
    } else if (command == "outer_size") {
        GdkRectangle frame{};
        if (gdk) {
            gdk_window_get_frame_extents(gdk, &frame);
        } else {
            // Without a GdkWindow there are no frame extents to read, so the widget's own
            // allocation stands in for them.
            frame.width = gtk_widget_get_allocated_width(widget);
            frame.height = gtk_widget_get_allocated_height(widget);
        }
        request.resolve(size_json(frame.width * scale, frame.height * scale));
    } else if (command == "inner_position" || command == "outer_position") {
        // The inner position is the origin of the GdkWindow, the outer one the top left corner of
        // its frame. Both stay 0, 0 while there is no GdkWindow. An origin of 100, 50 at scale 2
        // is reported as 200, 100.
        int x = 0, y = 0;
        if (gdk && command == "inner_position") {
            gdk_window_get_origin(gdk, &x, &y);
        } else if (gdk) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(gdk, &frame);
            x = frame.x;
            y = frame.y;
        }
        request.resolve({{"x", x * scale}, {"y", y * scale}});
    } else if (command == "scale_factor") {
        request.resolve(static_cast<double>(scale));
    } else if (command == "title") {
        const char* title = gtk_window_get_title(window);
        // GTK returns null for a window without a title; the page gets an empty string.
        request.resolve(title ? title : "");
    } else if (command == "theme") {
        gboolean dark = FALSE;
        // Reads the application-wide GTK preference, so windows do not differ. A theme that is
        // dark by itself, without this preference set, is reported as light.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        request.resolve(dark ? "dark" : "light");
    } else if (command == "get_all_windows") {
        nlohmann::json labels = nlohmann::json::array();
        // The map is ordered by label, so the page gets the labels sorted, not in the order the
        // windows were opened.
        for (auto& [label, w] : app.windows) labels.push_back(label);
        request.resolve(labels);
    } else {
        unsupported(request);
    }
}

// Accepts a plain label such as "main" or an object such as {"label": "main"}. Other shapes, such
// as 5 or {"label": 3}, give nullopt, which emit_to turns into a rejection.
std::optional<std::string> target_label(const nlohmann::json& target) {
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object()) {
        auto label = target.find("label");
        if (label != target.end() && label->is_string()) return label->get<std::string>();
    }
    return std::nullopt;
}

// Arguments are checked before anything is registered, removed or sent, so a rejected request
// changes nothing.
void event_builtin(const std::shared_ptr<AppCore>& app, const std::string& command, CommandRequest& request) {
    if (command == "listen") {
        auto event = request.arg<std::string>("event");
        if (!event) return void(request.reject(event.error().text));
        auto handler = request.channel_arg("handler");
        if (!handler) return void(request.reject(handler.error().text));
        // The label is taken from the request, not from the page's arguments, so a targeted event
        // matches the window that registered. The id returned is the one the page passes back as
        // eventId.
        ListenerId id = app->listen_page(PageListener{*event, request.window_label(), *handler});
        request.resolve(id);
    } else if (command == "unlisten") {
        auto event = request.arg<std::string>("event");
        if (!event) return void(request.reject(event.error().text));
        auto id = request.arg<ListenerId>("eventId");
        if (!id) return void(request.reject(id.error().text));
        // The id alone selects the listener; the event name only has to be present. An id that is
        // no longer registered erases nothing and still resolves.
        app->unlisten(*id);
        request.resolve(nullptr);
    } else if (command == "emit" || command == "emit_to") {
        std::optional<std::string> target;
        if (command == "emit_to") {
            auto raw = request.arg<nlohmann::json>("target");
            if (!raw) return void(request.reject(raw.error().text));
            target = target_label(*raw);
            if (!target) return void(request.reject(request.invalid_arg_text("target", "expected a window label")));
        }
        auto event = request.arg<std::string>("event");
        if (!event) return void(request.reject(event.error().text));
        auto found = request.args().find("payload");
        // A missing payload is sent as JSON null, so listeners find a payload in each event.
        nlohmann::json payload = found == request.args().end() ? nlohmann::json() : *found;
        app->emit(*event, std::move(payload), target);
        // emit only queues the delivery, so the promise can settle before a listener has run.
        request.resolve(nullptr);
    } else {
        unsupported(request);
    }
}

void app_builtin(AppCore& app, const std::string& command, CommandRequest& request) {
    const Context& context = app.context;
    if (command == "name") {
        // The package name wins and the product name fills in when it is empty; the version below
        // follows the same rule.
        request.resolve(context.package.name.empty() ? context.product_name : context.package.name);
    } else if (command == "version") {
        request.resolve(context.package.version.empty() ? context.version : context.package.version);
    } else if (command == "identifier") {
        request.resolve(context.identifier);
    } else if (command == "framework_version") {
        request.resolve(context.framework_version);
    } else if (command == "supports_multiple_windows") {
        request.resolve(true);
    } else {
        unsupported(request);
    }
}

}  // namespace

// Chooses the handler by the plug-in part of the name and passes the command part on; a plug-in
// name other than these three is rejected. The app pointer must not be null, as it is dereferenced
// here.
void run_core_builtin(const std::shared_ptr<AppCore>& app, const BuiltinName& name, CommandRequest& request) {
    if (name.plugin == "window") {
        window_builtin(*app, name.command, request);
    } else if (name.plugin == "event") {
        event_builtin(app, name.command, request);
    } else if (name.plugin == "app") {
        app_builtin(*app, name.command, request);
    } else {
        unsupported(request);
    }
}

}  // namespace desktop::detail
