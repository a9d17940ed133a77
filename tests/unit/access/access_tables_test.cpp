// The application's own tables and what they let the page do.
#include <gtest/gtest.h>

#include "app/config/app_config.hpp"

namespace {

namespace access = desktop::access;

// Built on first use and then shared by both tests, which only read it.
const app::config::AccessTables& tables() {
    static const app::config::AccessTables built = app::config::access_tables();
    return built;
}

TEST(AccessTables, Counts) {
    const auto& manifests = tables().manifests;
    EXPECT_EQ(manifests.size(), 13u);
    std::size_t permissions = 0, default_sets = 0;
    for (const auto& [name, manifest] : manifests) {
        permissions += manifest.permissions.size();
        // An assertion that stops the test, because the lines below dereference the default set.
        ASSERT_TRUE(manifest.default_set) << name;
        ++default_sets;
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_TRUE(manifest.default_set->description.empty());
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema);
    }
    EXPECT_EQ(permissions, 350u);
    EXPECT_EQ(default_sets, 13u);
    // The core manifest defines no permission of its own; it offers just a default set.
    EXPECT_TRUE(manifests.at("core").permissions.empty());
    EXPECT_EQ(manifests.at("core:window").permissions.size(), 158u);
    EXPECT_EQ(manifests.at("core:app").permissions.count("allow-framework-version"), 1u);

    const auto& resolved = tables().resolved;
    EXPECT_EQ(resolved.allowed_commands.size(), 100u);
    std::size_t entries = 0;
    std::vector<std::string> doubled;
    // The single form of entry the application grants: local origin, window pattern "main" without
    // wildcards, no webview pattern and no scope. An entry that differs in one of these fails with
    // its command key.
    const access::AllowListEntry expected{access::Origin::Local, {access::GlobPattern("main")}, {}, std::nullopt};
    for (const auto& [key, list] : resolved.allowed_commands) {
        entries += list.size();
        // The comparison below depends on order, so the keys must come in the alphabetical order
        // of the expected list.
        if (list.size() == 2) doubled.push_back(key);
        for (const auto& entry : list) EXPECT_EQ(entry, expected) << key;
    }
    // The total fits the doubled keys: 95 commands with one entry and 5 with two give 95 + 10 =
    // 105.
    EXPECT_EQ(entries, 105u);
    EXPECT_EQ(doubled, (std::vector<std::string>{"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                                 "plugin:event|unlisten", "plugin:window|is_maximized"}));
    // With nothing denied, a plugin command in the real tables is refused because no allow entry
    // fits it, not because a deny entry does.
    EXPECT_TRUE(resolved.denied_commands.empty());
    // This being off is what lets the program's own commands through from a local page in the test
    // below.
    EXPECT_FALSE(resolved.app_command_checking);
}

// Each row is decided twice, by an Authority built here and by the check handed to the framework,
// and both must agree. For example, minimize has an entry for "main" with local origin: the label
// "main2" fails the pattern, and a remote origin fails even with the right label.
TEST(AccessTables, Decisions) {
    struct Case {
        std::string_view command;
        std::string_view window;
        access::Origin origin;
        bool allowed;
    };
    constexpr auto local = access::Origin::Local;
    constexpr auto remote = access::Origin::Remote;
    // When a grant is added or removed, both this table and the counts above need to change. A
    // command that should stay closed belongs here as a refused row, since the counts do not tell
    // which command was added.
    const std::vector<Case> cases{
        // The title bar and the update dialog.
        {"plugin:window|minimize", "main", local, true},
        {"plugin:window|start_dragging", "main", local, true},
        {"plugin:window|internal_toggle_maximize", "main", local, true},
        {"plugin:window|toggle_maximize", "main", local, true},
        {"plugin:window|close", "main", local, true},
        {"plugin:window|is_maximized", "main", local, true},
        {"plugin:updater|check", "main", local, true},
        {"plugin:updater|download", "main", local, true},
        {"plugin:updater|install", "main", local, true},
        {"plugin:process|restart", "main", local, true},
        {"plugin:app|framework_version", "main", local, true},
        // Defined by the manifests but not granted.
        {"plugin:window|set_title", "main", local, false},
        {"plugin:window|maximize", "main", local, false},
        {"plugin:webview|print", "main", local, false},
        {"plugin:updater|download_and_install", "main", local, false},
        {"plugin:process|exit", "main", local, false},
        {"plugin:app|exit", "main", local, false},
        {"plugin:deep-link|get_current", "main", local, false},
        {"plugin:deep-link|is_registered", "main", local, false},
        {"plugin:deep-link|register", "main", local, false},
        {"plugin:deep-link|unregister", "main", local, false},
        // Only the window "main".
        {"plugin:window|minimize", "main2", local, false},
        {"plugin:window|minimize", "mainwindow", local, false},
        {"plugin:window|minimize", "Main", local, false},
        {"plugin:window|minimize", "", local, false},
        {"plugin:event|listen", "other", local, false},
        // A page not from the app's assets gets nothing, not even the program's commands.
        {"plugin:window|minimize", "main", remote, false},
        {"plugin:event|listen", "main", remote, false},
        {"mcp_status", "main", remote, false},
        {"register_editor", "main", remote, false},
        // Tray commands pass although no tray exists.
        {"plugin:tray|new", "main", local, true},
        {"plugin:tray|set_icon", "main", local, true},
        // Two identical entries decide like one.
        {"plugin:event|listen", "main", local, true},
        {"plugin:event|emit", "main", local, true},
        // The program's own commands from a local page are not checked, whatever the window.
        {"mcp_status", "main", local, true},
        {"set_mcp_enabled", "other", local, true},
        {"desktop_sign_in", "", local, true},
        // Channel data is never held back.
        {access::channel_fetch_command, "main", local, true},
        {access::channel_fetch_command, "other", local, true},
        // Not a key at all.
        {"plugin:window", "main", local, false},
        {"plugin:nothing|here", "main", local, false},
    };
    const access::Authority authority(tables().manifests, tables().resolved);
    const desktop::AccessCheck check = app::config::access_check();
    for (const Case& c : cases) {
        // The same label serves as window and webview, so these rows do not tell the two apart.
        const access::Decision decision = authority.decide(c.command, c.window, c.window, c.origin);
        EXPECT_EQ(decision.allowed, c.allowed) << c.command << " from " << c.window;
        if (c.allowed) {
            EXPECT_TRUE(decision.refusal.empty());
            // Commands that pass without a grant may bring no entries, and then this loop checks
            // nothing. Where entries exist, none may carry a scope.
            for (const auto& entry : decision.entries) EXPECT_FALSE(entry.scope_id);
        } else {
            // The text is the same whether the window, the origin or a missing grant caused the
            // refusal; it names the command and not the reason.
            EXPECT_EQ(decision.refusal, "Command " + std::string(c.command) + " not allowed by ACL");
        }
        // The framework's check over the same tables agrees.
        const desktop::AccessQuery query{c.command, c.window, c.window, c.origin == local, "https://example.com/"};
        // The query carries the origin as a flag, and its address is the same web address in every
        // row. Local rows still pass, so the flag decides and not the address.
        EXPECT_EQ(check(query), c.allowed) << c.command << " from " << c.window;
    }
}

}  // namespace
