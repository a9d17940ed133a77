#pragma once
// Access control for page commands: permission manifests (what exists), the
// resolved allow-list (what is granted) and the decision for one call.
// GTK-free; knows nothing of the program that fills the tables.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace desktop::access {

// Where the calling page came from: the app's own assets, or anywhere else.
enum class Origin { Local, Remote };

// A window or web-view label pattern: '*' any run, '?' one character, '[...]'
// a character class ('!' or '^' negates); everything else matches itself.
class GlobPattern {
public:
    explicit GlobPattern(std::string pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return pattern_; }
    friend bool operator==(const GlobPattern&, const GlobPattern&) = default;

private:
    std::string pattern_;
};

// One permission of a manifest: the commands it allows and those it denies
// (command names as the plug-in knows them, e.g. "start_dragging").
struct Permission {
    std::string identifier;
    std::string description;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A named group of permission references. A member is either a permission of
// the same manifest ("allow-close") or a qualified reference to another
// manifest's permission or set ("core:window:default").
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

// Keyed by the plug-in's manifest name ("core:window", "updater", ...).
using Manifests = std::map<std::string, PermissionManifest>;

struct AllowListEntry {
    Origin origin = Origin::Local;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::uint64_t> scope_id;
    friend bool operator==(const AllowListEntry&, const AllowListEntry&) = default;
};

// Keys are full command keys: "plugin:<short name>|<command>", where the short
// name is the manifest name without its "core:" prefix.
struct ResolvedAccess {
    std::map<std::string, std::vector<AllowListEntry>> allowed_commands;
    std::map<std::string, std::vector<AllowListEntry>> denied_commands;
    bool app_command_checking = false;
};

// Where granted commands may be called from.
struct Capability {
    Origin origin = Origin::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// The command key a manifest's command is called by: ("core:window", "close")
// -> "plugin:window|close"; ("updater", "check") -> "plugin:updater|check".
std::string command_key(std::string_view manifest, std::string_view command);

// Resolves permission references ("<manifest>:<permission or set>", e.g.
// "core:default", "core:window:allow-close", "process:allow-restart") to the
// allow-list. Every grant of a command adds one entry under its key, so a
// command reached twice carries two entries. Throws std::invalid_argument for a
// reference that names no manifest, permission or set (a build-time fault).
ResolvedAccess resolve(const Manifests& manifests, const std::vector<std::string>& grants,
                       const Capability& capability);

// Built-in commands carry this prefix; the program's own commands do not.
inline constexpr std::string_view builtin_prefix = "plugin:";
// The framework's command by which a page fetches data native code sent over a
// channel. Exempt from the check, so channel traffic is never held back.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

struct Decision {
    bool allowed = false;
    std::vector<AllowListEntry> entries;  // the matching entries (built-in commands)
    std::string refusal;                  // "Command <name> not allowed by ACL" when refused
};

// The refusal text the page receives.
std::string refusal_text(std::string_view command);

// The check for one page call:
// - the channel-fetch command is allowed;
// - a built-in command ("plugin:" prefix) is allowed when an entry under its key
//   has the caller's origin and a window pattern matching `window_label` or a
//   web-view pattern matching `webview_label`;
// - the program's own commands are allowed unchecked from a local page (unless
//   app-command checking is on) and checked like built-ins otherwise.
Decision decide(const ResolvedAccess& access, std::string_view command, std::string_view window_label,
                std::string_view webview_label, Origin origin);

// The read-only tables the application runs with. Safe to share between
// threads: nothing writes them after construction.
class Authority {
public:
    Authority(Manifests manifests, ResolvedAccess access);
    const Manifests& manifests() const { return manifests_; }
    const ResolvedAccess& access() const { return access_; }
    Decision decide(std::string_view command, std::string_view window_label, std::string_view webview_label,
                    Origin origin) const {
        return access::decide(access_, command, window_label, webview_label, origin);
    }

private:
    Manifests manifests_;
    ResolvedAccess access_;
};

}  // namespace desktop::access
