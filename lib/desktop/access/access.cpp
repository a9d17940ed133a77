/*
 * Turns permission references into tables of allowed and denied commands, and checks single page
 * calls against them. resolve() walks each reference through nested sets down to plain permissions
 * and files one entry per command under the key command_key() builds. decide() looks a call up
 * under that same key format, so the two must stay in step. Resolving throws on a bad reference,
 * while a refused call is reported in the returned Decision.
 */
#include "desktop/access/access.hpp"

#include <functional>
#include <set>
#include <stdexcept>

namespace desktop::access {

std::string command_key(std::string_view manifest, std::string_view command) {
    constexpr std::string_view core = "core:";
    if (manifest.substr(0, core.size()) == core) manifest.remove_prefix(core.size());
    return std::string(builtin_prefix) + std::string(manifest) + "|" + std::string(command);
}

namespace {

// Holds the state of one resolve() run. The entry is filled in before the first grant and copied
// under each command reached, so all commands of a run share the same origin and patterns.
struct Resolver {
    const Manifests& manifests;
    AllowListEntry entry;
    ResolvedAccess out;

    // Splits "<manifest>:<name>" at the longest manifest key that prefixes it.
    std::pair<const std::string*, std::string> split(const std::string& reference) const {
        // Manifest names may contain ':' themselves, so the first colon can't be the split point.
        // With manifests "core" and "core:window", "core:window:allow-close" fits both, and the
        // longer one leaves "allow-close" as the name. The size test demands at least one
        // character after the colon.
        const std::string* best = nullptr;
        for (const auto& [key, manifest] : manifests) {
            if (reference.size() > key.size() + 1 && reference.compare(0, key.size(), key) == 0 &&
                reference[key.size()] == ':' && (!best || key.size() > best->size())) {
                best = &key;
            }
        }
        if (!best) throw std::invalid_argument("unknown permission " + reference);
        return {best, reference.substr(best->size() + 1)};
    }

    void grant(const std::string& manifest_key, const std::string& name, std::set<std::string>& visiting) {
        const std::string qualified = manifest_key + ":" + name;
        // The set holds the names on the current path, not all those seen. A name met again below
        // itself is a cycle; without this check the recursion would not end.
        if (!visiting.insert(qualified).second) throw std::invalid_argument("permission cycle at " + qualified);
        const PermissionManifest& manifest = manifests.at(manifest_key);
        const PermissionSet* set = nullptr;
        // Sets are looked up before permissions, so a set hides a permission of the same name.
        // Without a default_set, "default" is looked up like any other name.
        if (name == "default" && manifest.default_set) {
            set = &*manifest.default_set;
        } else if (auto found = manifest.permission_sets.find(name); found != manifest.permission_sets.end()) {
            set = &found->second;
        }
        if (set) {
            for (const std::string& member : set->permissions) {
                // A member with a ':' names another manifest; otherwise it is local.
                if (member.find(':') != std::string::npos) {
                    grant_reference(member, visiting);
                } else {
                    grant(manifest_key, member, visiting);
                }
            }
        } else if (auto found = manifest.permissions.find(name); found != manifest.permissions.end()) {
            for (const std::string& command : found->second.allow)
                out.allowed_commands[command_key(manifest_key, command)].push_back(entry);
            for (const std::string& command : found->second.deny)
                out.denied_commands[command_key(manifest_key, command)].push_back(entry);
        } else {
            throw std::invalid_argument("unknown permission " + qualified);
        }
        // Leaving the path lets two sibling sets include the same permission without it counting
        // as a cycle.
        visiting.erase(qualified);
    }

    void grant_reference(const std::string& reference, std::set<std::string>& visiting) {
        auto [manifest_key, name] = split(reference);
        grant(*manifest_key, name, visiting);
    }
};

}  // namespace

ResolvedAccess resolve(const Manifests& manifests, const std::vector<std::string>& grants,
                       const Capability& capability) {
    Resolver resolver{manifests, {}, {}};
    resolver.entry.origin = capability.origin;
    for (const auto& window : capability.windows) resolver.entry.windows.emplace_back(window);
    for (const auto& webview : capability.webviews) resolver.entry.webviews.emplace_back(webview);
    for (const std::string& grant : grants) {
        std::set<std::string> visiting;
        resolver.grant_reference(grant, visiting);
    }
    return std::move(resolver.out);
}

std::string refusal_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

namespace {

// The origin must agree, and then one matching pattern of either kind is enough. An entry without
// patterns matches nothing.
bool entry_matches(const AllowListEntry& entry, std::string_view window_label, std::string_view webview_label,
                   Origin origin) {
    if (entry.origin != origin) return false;
    for (const auto& pattern : entry.webviews)
        if (pattern.matches(webview_label)) return true;
    for (const auto& pattern : entry.windows)
        if (pattern.matches(window_label)) return true;
    return false;
}

}  // namespace

Decision decide(const ResolvedAccess& access, std::string_view command, std::string_view window_label,
                std::string_view webview_label, Origin origin) {
    Decision decision;
    if (command == channel_fetch_command) {
        decision.allowed = true;
        return decision;
    }
    // Keys from command_key() all start with this prefix, so resolve() adds no entries for the
    // program's own commands. When such a command is checked, it needs an entry put into the table
    // some other way.
    const bool builtin = command.substr(0, builtin_prefix.size()) == builtin_prefix;
    if (!builtin && origin == Origin::Local && !access.app_command_checking) {
        decision.allowed = true;
        return decision;
    }
    // Denies go through the same filter as allows, so a deny for another window or origin does not
    // block this call.
    const auto matching = [&](const std::map<std::string, std::vector<AllowListEntry>>& table) {
        std::vector<AllowListEntry> found;
        if (auto it = table.find(std::string(command)); it != table.end()) {
            for (const auto& entry : it->second)
                if (entry_matches(entry, window_label, webview_label, origin)) found.push_back(entry);
        }
        return found;
    };
    // A matching deny wins over any allow.
    if (matching(access.denied_commands).empty()) decision.entries = matching(access.allowed_commands);
    // A matching deny left the entries empty, so it ends in the same refusal as a command with no
    // grant.
    decision.allowed = !decision.entries.empty();
    if (!decision.allowed) decision.refusal = refusal_text(command);
    return decision;
}

Authority::Authority(Manifests manifests, ResolvedAccess access)
    : manifests_(std::move(manifests)), access_(std::move(access)) {}

}  // namespace desktop::access
