// The permission manifests of the framework's and plug-ins' commands and the
// grants of this application, written as compact data: every command name
// yields its "allow-" and "deny-" permission.
#include <array>
#include <sstream>

#include "app/config/app_config.hpp"

namespace app::config {
namespace {

namespace access = desktop::access;

// One plug-in's row in the table below. The views refer to string literals, so a row owns nothing
// and the table can be constexpr. Both lists are split at whitespace by words(), so a literal
// continued on the next line must end with a space, or the two names on either side of the break
// would fuse into one.
struct ManifestData {
    std::string_view key;
    std::string_view commands;     // space-separated command names
    std::string_view default_set;  // space-separated members, in order
};

// Commands are written with underscores, as they are invoked, while default sets name permissions,
// with dashes and the "allow-" prefix: get_by_id in one column is allow-get-by-id in the other. A
// new command goes in the first column, and also in the second only if the default set should hold
// it. The size is spelled out, so a new row needs a larger number; a number too large would leave
// a row with an empty key.
constexpr std::array<ManifestData, 12> plugin_manifests{{
    {"core:app",
     "app_hide app_show bundle_type default_window_icon exit fetch_data_store_identifiers identifier name "
     "register_listener remove_data_store remove_listener set_app_theme set_dock_visibility "
     "supports_multiple_windows framework_version version",
     "allow-version allow-name allow-framework-version allow-identifier allow-bundle-type allow-register-listener "
     "allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", "emit emit_to listen unlisten", "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp "
     "set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get "
     "allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text allow-set-text "
     "allow-is-enabled allow-set-enabled allow-set-accelerator allow-set-as-windows-menu-for-nsapp "
     "allow-set-as-help-menu-for-nsapp allow-is-checked allow-set-checked allow-set-icon"},
    {"core:path", "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname allow-basename "
     "allow-is-absolute"},
    {"core:resources", "close", "allow-close"},
    {"core:tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip allow-set-title "
     "allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template allow-set-icon-with-as-template "
     "allow-set-show-menu-on-left-click"},
    {"core:webview",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews internal_toggle_devtools print "
     "reparent set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
     "set_webview_size set_webview_zoom webview_close webview_hide webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
     "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized "
     "is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size primary_monitor "
     "request_user_attention scale_factor scene_identifier set_always_on_bottom set_always_on_top "
     "set_background_color set_badge_count set_badge_label set_closable set_content_protected set_cursor_grab "
     "set_cursor_icon set_cursor_position set_cursor_visible set_decorations set_effects set_enabled set_focus "
     "set_focusable set_fullscreen set_fullscreen_on_monitor set_icon set_ignore_cursor_events set_max_size "
     "set_maximizable set_min_size set_minimizable set_overlay_icon set_position set_progress_bar set_resizable "
     "set_shadow set_simple_fullscreen set_size set_size_constraints set_skip_taskbar set_theme set_title "
     "set_title_bar_style set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title "
     "toggle_maximize unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused "
     "allow-is-decorated allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable "
     "allow-is-visible allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme allow-is-always-on-top "
     "allow-activity-name allow-scene-identifier allow-internal-toggle-maximize"},
    {"deep-link", "get_current is_registered register unregister", "allow-get-current"},
    {"process", "exit restart", "allow-exit allow-restart"},
    {"updater", "check download download_and_install install",
     "allow-check allow-download allow-install allow-download-and-install"},
}};

// Members of the "core" set, which has no commands of its own and only points at other manifests'
// default sets. There is one entry for each "core:" key in the table, so a new core row needs an
// entry here to be part of core:default. The deep-link, process and updater rows are outside it
// and have to be named in the grants.
constexpr std::string_view core_default =
    "core:path:default core:event:default core:window:default core:webview:default core:app:default "
    "core:image:default core:resources:default core:menu:default core:tray:default";

// What the page is granted beyond the defaults: the frameless title bar
// (drag, minimize, maximize, close, maximized state on resize) and the update
// dialog (check, download, install, restart).
constexpr std::string_view grants =
    "core:default core:window:allow-close core:window:allow-minimize core:window:allow-start-dragging "
    "core:window:allow-toggle-maximize core:window:allow-is-maximized core:event:allow-emit "
    "core:event:allow-emit-to core:event:allow-listen core:event:allow-unlisten process:allow-restart "
    "updater:allow-check updater:allow-download updater:allow-install";

// Stream extraction skips runs of whitespace, so double or trailing spaces yield no empty words,
// and an empty text gives an empty vector. The order of the text is kept.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Turns a command name into the form permission names use: start_resize_dragging becomes
// start-resize-dragging. It works on its own copy, so the caller's command keeps its underscores.
std::string dashed(std::string name) {
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

// Members are stored exactly as written: plain permission names for a plug-in, and full
// "core:...:default" references for the core manifest.
access::PermissionSet default_set(std::string_view members) {
    return access::PermissionSet{"default", "", words(members)};
}

}  // namespace

// Builds the tables anew on each call and hands them to the caller. The manifests come first,
// because resolving the grants looks names up in them; the switch for the program's own commands
// is set last, on the resolved result.
AccessTables access_tables() {
    AccessTables tables;
    access::PermissionManifest core;
    core.default_set = default_set(core_default);
    tables.manifests.emplace("core", std::move(core));
    for (const ManifestData& data : plugin_manifests) {
        access::PermissionManifest manifest;
        // Each command gives two permissions. For emit_to these are allow-emit-to, with emit_to in
        // the allowed list, and deny-emit-to, with emit_to in the denied list. The dashed form is
        // only the permission's name; the lists hold the command as invoked, with its underscore.
        for (const std::string& command : words(data.commands)) {
            const std::string allow = "allow-" + dashed(command);
            const std::string deny = "deny-" + dashed(command);
            manifest.permissions.emplace(allow, access::Permission{allow, "", {command}, {}});
            manifest.permissions.emplace(deny, access::Permission{deny, "", {}, {command}});
        }
        manifest.default_set = default_set(data.default_set);
        // The manifest is moved out here, which is fine because the next round of the loop
        // declares a fresh one.
        tables.manifests.emplace(std::string(data.key), std::move(manifest));
    }
    // The grants apply to local content in the window labelled "main". That label has to equal the
    // one set in main_window_config(), or the page would match no grant.
    tables.resolved = access::resolve(tables.manifests, words(grants), {access::Origin::Local, {"main"}, {}});
    // Deny permissions exist in the manifests but none is granted; the program's
    // own commands are not checked for local pages.
    tables.resolved.app_command_checking = false;
    return tables;
}

// The tables are built once, on the first call, and initialisation of a function-local static is
// thread-safe. Every later call returns another check over the same authority, which is const and
// therefore never rebuilt or changed here.
desktop::AccessCheck access_check() {
    static const auto authority = [] {
        // The tables are a local of this initialiser, so both halves can be moved into the
        // authority instead of copied.
        AccessTables tables = access_tables();
        return std::make_shared<const access::Authority>(std::move(tables.manifests), std::move(tables.resolved));
    }();
    // The closure holds its own shared_ptr, so the authority stays alive as long as any returned
    // check does, even past the destruction of the static at exit. The query's local flag picks
    // the origin, and since the grants are for the local origin, the two must not be swapped. Only
    // the yes or no of the decision is passed on.
    return [authority = authority](const desktop::AccessQuery& query) {
        return authority
            ->decide(query.command, query.window_label, query.webview_label,
                     query.local ? access::Origin::Local : access::Origin::Remote)
            .allowed;
    };
}

}  // namespace app::config
