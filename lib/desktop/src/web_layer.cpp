// The WebKit side: one web context with the app's scheme, windows with their
// web views, the bridge message handler and page channels.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <thread>

#include <libsoup/soup.h>

#include "app_core.hpp"
#include "desktop/stage_trace.hpp"
#include "platform/process.hpp"
#include "bridge_script.hpp"
#include "dispatch.hpp"
#include "page_serving.hpp"
#include "platform/open_url.hpp"
#include "window_core.hpp"

namespace desktop::detail {

// State behind the scheme handler. on_scheme_request gets a raw pointer to this object, so it must
// keep its address while the context can still serve requests.
struct WebLayer {
    WebKitWebContext* context = nullptr;
    std::string scheme;
    std::shared_ptr<const AssetSource> assets;
    std::string csp;
    ~WebLayer() {
        if (context) g_object_unref(context);
    }
};

// Defined here because delete needs the complete WebLayer type to run its destructor, which gives
// up the context.
void WebLayerDeleter::operator()(WebLayer* layer) const { delete layer; }

// Picks the engine's helpers out of this process's children by name and leaves other children
// alone. The 15-byte cut turns WebKitNetworkProcess into WebKitNetworkPr, so the test looks at the
// start of the name only. The callback turns the default main loop once without blocking.
void end_web_processes() {
    std::vector<int> helpers;
    for (int pid : platform::child_processes()) {
        // WebKitWebProcess, WebKitNetworkProcess, WebKitGPUProcess, cut to 15 bytes.
        if (auto name = platform::process_name(pid); name && name->starts_with("WebKit")) helpers.push_back(pid);
    }
    if (helpers.empty()) return;
    // The engine ends its helpers itself once its context is gone; it may need
    // turns of the main loop for that.
    platform::end_child_processes(helpers, std::chrono::seconds(1), [] { g_main_context_iteration(nullptr, FALSE); });
}

namespace {

// Builds the whole response in memory and hands it to WebKit. The type goes in twice: bare as the
// response's content type, and with its charset in the header.
void finish_with(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
                 const ContentType& type, const std::optional<std::string>& policy) {
    const gsize size = body.size();
    // g_bytes_new copies the body, so the stream does not depend on the string, which ends with
    // this function.
    GBytes* bytes = g_bytes_new(body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, type.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Streaming WebAssembly compilation reads the type from the headers.
    soup_message_headers_append(headers, "Content-Type", type.header.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These calls drop only the references made here; what the request still needs is kept alive
    // by its own references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Serves one URI of the app's scheme: the URI becomes an asset path, the asset source supplies the
// body, and the path's extension decides the type and whether a policy is sent.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* layer = static_cast<WebLayer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto path = asset_path_of(uri ? uri : "", layer->scheme);
    std::optional<std::string> body;
    if (path && layer->assets) body = layer->assets->get(*path);
    // A URI of another host, an absent asset source and an unknown path all end here as the same
    // 404 in plain text, without a policy.
    if (!body) {
        finish_with(request, 404, "Not Found", "Not found", content_type_for(".txt"), std::nullopt);
        return;
    }
    std::optional<std::string> policy;
    // Only HTML pages carry the policy, and the hashes are looked up per page, so the header
    // differs from page to page. An empty csp means no policy header at all.
    if (is_html_path(*path) && !layer->csp.empty()) {
        policy = policy_with_script_hashes(layer->csp, layer->assets->script_hashes(*path));
    }
    finish_with(request, 200, "OK", std::move(*body), content_type_for(*path), policy);
}

WebLayer& ensure_web_layer(AppCore& app, const std::optional<std::string>& inspector_server) {
    // Built once per app, with the first window. Scheme, assets and policy are copied at that
    // moment, and an inspector address brought by a later window is not applied.
    if (app.web) return *app.web;
    // WebKit reads this when its first context starts the inspector server.
    if (inspector_server) setenv("WEBKIT_INSPECTOR_SERVER", inspector_server->c_str(), 1);
    auto layer = std::unique_ptr<WebLayer, WebLayerDeleter>(new WebLayer);
    layer->scheme = app.context.asset_scheme;
    layer->assets = app.context.assets;
    layer->csp = app.context.csp;
    // The page's storage lives in the app's own folders, keyed by its identifier.
    if (!app.context.identifier.empty()) {
        gchar* data = g_build_filename(g_get_user_data_dir(), app.context.identifier.c_str(), "webview", nullptr);
        gchar* cache = g_build_filename(g_get_user_cache_dir(), app.context.identifier.c_str(), "webview", nullptr);
        WebKitWebsiteDataManager* manager =
            webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
        layer->context = webkit_web_context_new_with_website_data_manager(manager);
        // The context holds its own reference to the manager, and the manager its own copies of
        // the folder names, so all three can be released here.
        g_object_unref(manager);
        g_free(data);
        g_free(cache);
    } else {
        layer->context = webkit_web_context_new();
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(layer->context);
    // Treating the scheme as secure gives its pages the web features reserved for secure contexts
    // and keeps them from counting as mixed content. The CORS registration lets requests to the
    // scheme take part in cross-origin checks instead of failing for the scheme alone.
    webkit_security_manager_register_uri_scheme_as_secure(security, layer->scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, layer->scheme.c_str());
    webkit_web_context_register_uri_scheme(layer->context, layer->scheme.c_str(), on_scheme_request, layer.get(),
                                           nullptr);
    // Only the owning pointer moves; the layer keeps its address, so the raw pointer registered
    // with the scheme stays valid.
    app.web = std::move(layer);
    return *app.web;
}

// The "id" of a channel message, for the stage trace.
std::string message_id(std::string_view json_text) {
    // Parsing does not throw. Text that is no object, or has no string id, gives an empty string,
    // which send treats as nothing to trace at delivery.
    auto parsed = nlohmann::json::parse(json_text, nullptr, false);
    if (!parsed.is_object()) return {};
    auto id = parsed.find("id");
    return id != parsed.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Stamps the page took of its calls ride on its next command as
// [[id, stage, milliseconds], ...]; the command's arrival is stamped for
// each of those ids, which are returned.
std::vector<std::string> record_page_stamps(const nlohmann::json& stamps, long long arrived_ns) {
    std::vector<std::string> ids;
    if (!stamps.is_array()) return ids;
    for (const auto& entry : stamps) {
        // The stamps come from the page, so the shape is checked before the typed reads below. A
        // malformed entry is skipped by itself and the others still count.
        if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() ||
            !entry[2].is_number()) {
            continue;
        }
        const auto& id = entry[0].get_ref<const std::string&>();
        stage_trace::stamp(id, "arrived", arrived_ns);
        stage_trace::stamp_page(id, entry[1].get_ref<const std::string&>(), entry[2].get<double>());
        // An id with several stamps is returned once, so the caller marks its dispatch a single
        // time.
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// A channel to one page: sends are queued in order and delivered on the main
// loop with increasing indexes.
class PageChannel final : public Channel, public std::enable_shared_from_this<PageChannel> {
public:
    PageChannel(std::weak_ptr<WindowCore> window, std::uint64_t id, std::uint64_t generation)
        : window_(std::move(window)), id_(id), generation_(generation) {}

    std::optional<std::string> send(std::string json_text) override {
        auto window = window_.lock();
        // The generation ties the channel to one page load: a channel made at generation 3 refuses
        // to send once a new page has raised the count to 4. The error text tells the sender to
        // stop; an empty optional means queued, not yet delivered.
        if (!window || !window->open.load() || window->page_generation.load() != generation_) {
            return std::string("The page of this channel is gone.");
        }
        auto app = window->app.lock();
        if (!app) return std::string("The page of this channel is gone.");
        std::string traced_id;
        if (stage_trace::on()) {
            traced_id = message_id(json_text);
            stage_trace::stamp(traced_id, "posted");
        }
        // The lock covers both taking the index and queueing the script. Released in between, two
        // threads could take 0 and 1 but queue 1 first.
        std::lock_guard lock(mutex_);
        std::string script = channel_delivery_script(id_, next_index_++, json_text);
        app->run_on_main(
            [weak = window_, generation = generation_, script = std::move(script), traced_id = std::move(traced_id)] {
                auto w = weak.lock();
                // Checked again because time passes between queueing and running: the window may
                // have closed, which clears view, or another page may have loaded. The message is
                // then dropped without a word to the sender.
                if (!w || !w->view || w->page_generation.load() != generation) return;
                if (!traced_id.empty()) stage_trace::stamp(traced_id, "evaluated");
                webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
            });
        return std::nullopt;
    }

    std::uint64_t id() const override { return id_; }

private:
    std::weak_ptr<WindowCore> window_;
    std::uint64_t id_;
    std::uint64_t generation_;
    std::mutex mutex_;  // keeps index order equal to queue order
    std::uint64_t next_index_ = 0;
};

// The message's script context is only watched, never kept: WebKit makes one
// for the message and drops it when the handler returns. Kept through a long
// wait (a sign-in's 300 s) and released after it, it crashed the engine about
// 10 s later, with the remote inspector on. An answer whose context is gone
// travels as the reply's message text, which needs none; the page's bridge
// reads it from there.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    GWeakRef js;
};

// Receives one call from the page on the main loop. Malformed calls and calls to a closing window
// are answered on the spot; others become a CommandRequest whose callbacks hold what a later
// answer needs, and go to dispatch_request.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<WindowCore>*>(data);
    auto window = weak->lock();
    auto app = window ? window->app.lock() : nullptr;
    // Zero doubles as the sign that tracing is off, and the page's stamps are then ignored below.
    const long long arrived_ns = stage_trace::on() ? stage_trace::now_ns() : 0;
    JSCContext* js = jsc_value_get_context(value);
    // For answers given before this handler returns, while the message's script context is sure to
    // exist. A later answer has to go through PendingReply.
    auto answer_now = [&](bool ok, const nlohmann::json& v) {
        std::string text = bridge_answer(ok, v);
        JSCValue* result = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    };
    // on_destroy clears view, so a message that arrives during closing stops here.
    if (!window || !app || !window->view) {
        answer_now(false, "The window is closing.");
        return TRUE;
    }
    std::optional<BridgeRequest> parsed;
    std::vector<std::string> traced_ids;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        parsed = parse_bridge_request(text ? text : "");
        g_free(text);
    }
    if (parsed && arrived_ns) traced_ids = record_page_stamps(parsed->trace, arrived_ns);
    if (!parsed) {
        answer_now(false, "The request is not a command call.");
        return TRUE;
    }
    // A view that has loaded nothing yet has no URI. The origin is then empty and not local, so
    // even the app's own commands have to pass the access check.
    const char* view_uri = webkit_web_view_get_uri(window->view);
    std::string origin = view_uri ? view_uri : "";
    // Locality comes from what the view shows, never from the page.
    bool local = is_local_uri(origin, app->context.asset_scheme);

    // The extra reference keeps the reply usable after this handler returns, since a command may
    // answer much later.
    auto* held = new PendingReply{webkit_script_message_reply_ref(reply), {}};
    g_weak_ref_init(&held->js, js);
    // The last owner may be a worker thread; WebKit objects are released on the
    // main loop.
    auto pending = std::shared_ptr<PendingReply>(held, [](PendingReply* p) {
        // Runs directly or as an idle callback; returning G_SOURCE_REMOVE makes the idle source
        // fire once, so the reply is released a single time.
        auto release = [](gpointer data) -> gboolean {
            auto* held = static_cast<PendingReply*>(data);
            webkit_script_message_reply_unref(held->reply);
            g_weak_ref_clear(&held->js);
            delete held;
            return G_SOURCE_REMOVE;
        };
        // pending is shared by answer_text and each queued delivery, so the last copy can go away
        // on whichever thread drops it.
        if (AppHandle::on_main_thread()) {
            release(p);
        } else {
            g_idle_add_full(G_PRIORITY_DEFAULT, release, p, nullptr);
        }
    });
    std::weak_ptr<AppCore> weak_app = app;
    CommandRequest::Init init;
    init.command = std::move(parsed->command);
    init.window_label = window->label;
    init.webview_label = window->label;
    init.local = local;
    init.args = std::move(parsed->args);
    init.app = AppHandle(app);
    // May be called from a worker thread. It only builds the text and queues the delivery; the
    // WebKit calls wait for the main loop.
    init.answer_text = [weak_app, pending](bool ok, std::string value_text) mutable {
        auto text = std::make_shared<std::string>(bridge_answer_text(ok, value_text));
        auto deliver = [pending, text] {
            // g_weak_ref_get returns a strong reference or null. A context obtained here therefore
            // lives through the call and has to be released at the end.
            auto* js = static_cast<JSCContext*>(g_weak_ref_get(&pending->js));
            if (!js) {
                webkit_script_message_reply_return_error_message(pending->reply, text->c_str());
                return;
            }
            JSCValue* result = jsc_value_new_string(js, text->c_str());
            webkit_script_message_reply_return_value(pending->reply, result);
            g_object_unref(result);
            g_object_unref(js);
        };
        // Answers keep their order with channel messages: both go through the
        // queue, and an answer given on the main thread with nothing queued
        // (a command that answers as it runs) goes back at once.
        if (auto a = weak_app.lock()) {
            // With the app gone there is no loop to deliver on; the answer is dropped and the
            // reply is merely released.
            a->run_on_main_in_order(std::move(deliver));
        }
    };
    // Channel ids belong to the page that sent this request; a page loaded since
    // then never gets its messages.
    init.make_channel = [weak_window = std::weak_ptr<WindowCore>(window),
                         generation = window->page_generation.load()](std::uint64_t id) -> ChannelPtr {
        // A null channel for a vanished window reaches the command as an argument error from
        // channel_arg.
        auto w = weak_window.lock();
        return w ? std::make_shared<PageChannel>(w, id, generation) : nullptr;
    };
    for (const auto& id : traced_ids) stage_trace::stamp(id, "dispatching");
    // Dispatch runs within this call, so origin can be passed as a view of the local string. The
    // answer may still be open when it returns.
    dispatch_request(app, CommandRequest(std::move(init)), origin);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
    // Counting at commit is what cuts off the old page: its channels hold the previous number and
    // their queued scripts no longer match. Earlier load events leave the page in place and are
    // ignored.
    if (window) window->page_generation++;
}

// The view keeps to the app's own pages: a dropped file, a link or a script
// never replaces the page; web addresses go to the system browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Response decisions are not handled here; FALSE leaves them to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
    auto app = window ? window->app.lock() : nullptr;
    // With the window or app gone there is no scheme or start page to compare with, so the
    // navigation is refused.
    if (!window || !app) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    const auto verdict = navigation_verdict(uri, app->context.asset_scheme, window->start_uri);
    // The framework opens no further web views, so a new window always stays shut.
    if (verdict == NavigationVerdict::Stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Whatever is left does not load in the view: a new window for an app page opens nothing, and
    // a web address goes to the browser whether it came as a link or as a new window.
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationVerdict::OpenInBrowser) {
        // Launching the handler can block; the UI thread does not wait for it.
        std::thread([uri = std::move(uri)] { platform::open_url(uri); }).detach();
    }
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
    // Double and triple clicks also send their own event types besides the plain presses; only the
    // plain ones are recorded. Positions are relative to the screen, not the window.
    if (window && event->type == GDK_BUTTON_PRESS) {
        window->last_press = PointerPress{event->button, static_cast<gint>(event->x_root),
                                          static_cast<gint>(event->y_root), event->time};
    }
    // FALSE lets the event travel on, so the page still gets its click.
    return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
    if (!window) return FALSE;
    auto app = window->app.lock();
    // GTK reports logical pixels. At a scale factor of 2, an 800 by 600 window is reported as 1600
    // by 1200.
    int scale = gtk_widget_get_scale_factor(widget);
    Size size{event->width * scale, event->height * scale};
    // Configure events also come when the window only moves; comparing with the last size keeps
    // those from being sent out as resizes.
    if (app && !(size == window->last_size)) {
        window->last_size = size;
        app->emit("window://resize", {{"width", size.width}, {"height", size.height}}, window->label);
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
    if (!window) return;
    // The pointers are cleared before the app hears of it, so code run by window_destroyed, and
    // scripts or messages still queued, see a closed window instead of a dead widget.
    window->open = false;
    window->window = nullptr;
    window->view = nullptr;
    if (auto app = window->app.lock()) app->window_destroyed(window->label);
}

void delete_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowCore>*>(data); }

template <class Handler>
void connect(gpointer instance, const char* signal, Handler handler, const std::shared_ptr<WindowCore>& window) {
    // Each connection owns a weak_ptr of its own on the heap, which delete_weak frees when GLib
    // drops the handler. Being weak, it does not keep the WindowCore alive through its widgets.
    g_signal_connect_data(instance, signal, G_CALLBACK(handler), new std::weak_ptr<WindowCore>(window), delete_weak,
                          GConnectFlags(0));
}

void set_icon(GtkWindow* window, const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The pixbuf belongs to the loader, and the window takes its own reference, so it outlives
        // the unref below. PNG data that cannot be decoded leaves the icon unset without an error.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace

// Builds the window, its bridge and its view, and then starts the first load. Returns an error
// text when refused and an empty optional on success; both refusals come before any widget exists.
std::optional<std::string> create_window(const std::shared_ptr<AppCore>& app, const WindowConfig& config) {
    if (!AppHandle::on_main_thread()) return std::string("Windows are created on the main thread.");
    if (app->windows.count(config.label)) return "A window labelled " + config.label + " already exists.";

    std::optional<std::string> inspector;
    if (config.additional_browser_args) inspector = inspector_server_from_args(*config.additional_browser_args);
    // Must come before the view, which needs the context with the app's scheme already registered.
    WebLayer& layer = ensure_web_layer(*app, inspector);

    auto window = std::make_shared<WindowCore>();
    window->label = config.label;
    window->config = config;
    window->app = app;

    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(top);
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, static_cast<int>(config.width), static_cast<int>(config.height));
    // A hint bit is set only for a side that was given. With just min_width 400, the minimum is
    // 400 by 0 and no maximum applies; a single missing maximum is filled with 32767.
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
        GdkGeometry geometry{};
        int hints = 0;
        if (config.min_width || config.min_height) {
            geometry.min_width = static_cast<int>(config.min_width.value_or(0));
            geometry.min_height = static_cast<int>(config.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GdkWindowHints(hints));
    }
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, config.focusable);
    if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    if (config.x && config.y) gtk_window_move(gtk_window, static_cast<int>(*config.x), static_cast<int>(*config.y));
    // This setting belongs to the whole process, not to one window: the last window with an
    // explicit theme decides for all. Other theme values leave it as it is.
    if (config.theme == Theme::Dark || config.theme == Theme::Light) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     config.theme == Theme::Dark ? TRUE : FALSE, nullptr);
    }
    if (app->context.default_window_icon_png) set_icon(gtk_window, *app->context.default_window_icon_png);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(layer.scheme, stage_trace::on());
    std::string allow = layer.scheme + "://*/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Handler and script are in place before the view loads anything, so the first page can call
    // at once. The part after the double colon in the signal name selects messages for this
    // handler only.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);
    connect(content, ("script-message-with-reply-received::" + std::string(kBridgeHandlerName)).c_str(),
            on_bridge_message, window);

    // Context and content manager can only be set while the view is constructed, hence
    // g_object_new with properties.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", layer.context, "user-content-manager", content, nullptr));
    // The view holds its own reference to the content manager from here on.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Developer tools follow this window's own arguments, so a window without a debugging port has
    // them off.
    webkit_settings_set_enable_developer_extras(settings, inspector.has_value());
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (app->context.page_console_to_stdout)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (config.javascript_disabled) webkit_settings_set_enable_javascript(settings, FALSE);
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    // The colour goes to both the view and the window around it. GdkRGBA wants 0 to 1 for all four
    // values, while CSS wants 0 to 255 for the colours and 0 to 1 for alpha: an alpha of 51 is 0.2
    // in both.
    if (config.background_color) {
        const Rgba& c = *config.background_color;
        GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
        GtkCssProvider* css = gtk_css_provider_new();
        std::string rule = "window { background-color: rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) +
                           "," + std::to_string(c.blue) + "," + std::to_string(c.alpha / 255.0) + "); }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(top), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    // The container takes over the new view's floating reference, so the view lives and ends with
    // its window.
    gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));

    // Both pointers are borrowed from GTK, and on_destroy resets them. They are set before the
    // signals are connected, so a handler does not find an open window without a view.
    window->window = gtk_window;
    window->view = view;
    window->open = true;
    connect(view, "load-changed", on_load_changed, window);
    connect(view, "decide-policy", on_decide_policy, window);
    connect(view, "button-press-event", on_button_press, window);
    connect(top, "configure-event", on_configure, window);
    connect(top, "destroy", on_destroy, window);

    // The signal handlers hold weak pointers and the local one ends with this function, so this
    // entry is what keeps the WindowCore alive.
    app->windows[config.label] = window;
    app->any_window_opened = true;
    // Set before the load, because on_decide_policy compares the first navigation with it; a start
    // page on the web would otherwise go to the system browser.
    window->start_uri = page_url_for(config.url, layer.scheme);
    webkit_web_view_load_uri(view, window->start_uri.c_str());
    if (config.maximized) gtk_window_maximize(gtk_window);
    if (config.fullscreen) gtk_window_fullscreen(gtk_window);
    if (config.visible) {
        gtk_widget_show_all(top);
        if (config.focus) gtk_window_present(gtk_window);
    } else {
        // Only the view is shown, so the window stays hidden, and showing the window later is
        // enough to reveal the page.
        gtk_widget_show(GTK_WIDGET(view));
    }
    return std::nullopt;
}

}  // namespace desktop::detail
