// The table generated from the real built page.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "assets/embedded.hpp"

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

TEST(EmbeddedTable, HoldsThePageAndEveryScriptHash) {
    const assets::AssetTable& table = assets::embedded_asset_table();
    const auto page = table.get("/desktop.html");
    ASSERT_TRUE(page);
    EXPECT_NE(std::string(page->begin(), page->end()).find("<html"), std::string::npos);

    const auto& globals = table.global_hashes();
    EXPECT_TRUE(std::is_sorted(globals.begin(), globals.end(), [](auto& a, auto& b) { return a.text < b.text; }));
    std::size_t scripts = 0;
    for (const auto& entry : table.enumerate()) {
        // Every entry is found under its own path and decompresses.
        const auto found = table.lookup(entry.path);
        ASSERT_TRUE(found) << entry.path;
        EXPECT_EQ(found->data(), entry.data.data()) << entry.path;
        const auto bytes = table.get(entry.path);
        ASSERT_TRUE(bytes) << entry.path;
        if (!ends_with(entry.path, ".js")) continue;
        ++scripts;
        const assets::ScriptHash hash{assets::ScriptHash::Kind::Script, assets::csp_sha256_source(*bytes)};
        EXPECT_NE(std::find(globals.begin(), globals.end(), hash), globals.end()) << entry.path;
    }
    EXPECT_GT(scripts, 0u);
    EXPECT_EQ(globals.size(), scripts);
    for (const auto& hash : globals) EXPECT_EQ(hash.text.size(), 53u);
    // The built page loads its scripts from files, so its list is the globals.
    EXPECT_EQ(table.script_hashes("/desktop.html"), globals);
    EXPECT_FALSE(table.lookup("/"));
    EXPECT_FALSE(table.lookup("desktop.html"));
}

}  // namespace
