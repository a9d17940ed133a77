// The generic parts: glob patterns, resolution of grants, the decision rule.
#include <gtest/gtest.h>

#include "desktop/access/access.hpp"

namespace {

using namespace desktop::access;

TEST(GlobPattern, Matching) {
    struct Case {
        std::string_view pattern, label;
        bool matches;
    };
    // In "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; "axxbyy" fails because no final c
    // is left. A star may also match nothing, matching is case-sensitive, and a bracket that is
    // never closed stands for itself.
    const std::vector<Case> cases{
        {"main", "main", true},     {"main", "main2", false},   {"main", "Main", false},  {"main", "", false},
        {"main*", "main2", true},   {"main*", "main", true},    {"*", "", true},          {"m?in", "moin", true},
        {"m?in", "min", false},     {"w[0-9]", "w7", true},     {"w[!0-9]", "w7", false}, {"w[!0-9]", "wx", true},
        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"[ab", "[ab", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobPattern(std::string(c.pattern)).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
}

// A small set in which core has only a default set that points to the one of core:window, so
// resolving must follow references across manifests. The updater manifest has no default set,
// which the fault test below relies on.
Manifests sample_manifests() {
    Manifests manifests;
    PermissionManifest window;
    window.permissions.emplace("allow-close", Permission{"allow-close", "", {"close"}, {}});
    window.permissions.emplace("allow-hide", Permission{"allow-hide", "", {"hide"}, {}});
    window.permissions.emplace("deny-hide", Permission{"deny-hide", "", {}, {"hide"}});
    window.default_set = PermissionSet{"default", "", {"allow-close"}};
    manifests.emplace("core:window", window);
    PermissionManifest core;
    core.default_set = PermissionSet{"default", "", {"core:window:default"}};
    manifests.emplace("core", core);
    PermissionManifest updater;
    updater.permissions.emplace("allow-check", Permission{"allow-check", "", {"check"}, {}});
    manifests.emplace("updater", updater);
    return manifests;
}

TEST(Resolve, GrantsBecomeEntriesUnderCommandKeys) {
    const auto access = resolve(sample_manifests(), {"core:default", "core:window:allow-close", "updater:allow-check"},
                                {Origin::Local, {"main"}, {}});
    ASSERT_EQ(access.allowed_commands.size(), 2u);
    // One entry comes through core:default, core:window:default and allow-close, the other from
    // the direct grant. Entries for the same command are kept side by side, not merged.
    EXPECT_EQ(access.allowed_commands.at("plugin:window|close").size(), 2u);  // reached twice
    EXPECT_EQ(access.allowed_commands.at("plugin:updater|check").size(), 1u);
    const AllowListEntry& entry = access.allowed_commands.at("plugin:updater|check")[0];
    EXPECT_EQ(entry.origin, Origin::Local);
    ASSERT_EQ(entry.windows.size(), 1u);
    EXPECT_EQ(entry.windows[0].text(), "main");
    EXPECT_TRUE(entry.webviews.empty());
    EXPECT_FALSE(entry.scope_id);
}

TEST(Resolve, UnknownReferencesAreFaults) {
    // In turn: an unknown permission, an unknown manifest, a default set the manifest lacks, and a
    // name with no permission part. Each is resolved alone, so that one throw cannot hide another.
    for (std::string grant : {"core:window:allow-open", "nothing:allow-x", "updater:default", "core:window"})
        EXPECT_THROW(resolve(sample_manifests(), {grant}, {}), std::invalid_argument) << grant;
}

TEST(Decide, DenyWinsAndWebviewPatternsCount) {
    auto access =
        resolve(sample_manifests(), {"core:window:allow-hide", "core:window:deny-hide"}, {Origin::Local, {"main"}, {}});
    // The window and origin match the allow entry, so only the deny entry can cause this refusal.
    EXPECT_FALSE(decide(access, "plugin:window|hide", "main", "main", Origin::Local).allowed);

    // With no window patterns, a matching webview label is enough: "view-1" passes although its
    // window is "other", while "main" matches nothing.
    access = resolve(sample_manifests(), {"core:window:allow-close"}, {Origin::Local, {}, {"view-*"}});
    EXPECT_TRUE(decide(access, "plugin:window|close", "other", "view-1", Origin::Local).allowed);
    EXPECT_FALSE(decide(access, "plugin:window|close", "main", "main", Origin::Local).allowed);
}

TEST(Decide, AppCommandCheckingOnChecksLocalCalls) {
    ResolvedAccess access;
    // With this on, a command without the plugin prefix needs a grant even from a local page, and
    // none exists here.
    access.app_command_checking = true;
    const Decision decision = decide(access, "mcp_status", "main", "main", Origin::Local);
    EXPECT_FALSE(decision.allowed);
    EXPECT_EQ(decision.refusal, "Command mcp_status not allowed by ACL");
}

}  // namespace
