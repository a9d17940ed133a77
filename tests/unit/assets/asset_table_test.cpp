/*
 * Exercises the path-to-bytes asset table at three levels: the hash that picks a slot, the builder
 * that lays out and compresses files, and the finished table. Paths go through build_perfect_hash
 * to get a key, displacement pairs and a slot order, and lookups use that key and those pairs
 * again. A lookup shows that an entry exists, while get also has to decompress it, so the two can
 * disagree for a damaged stream. Script hashes are compared as ready-made policy source texts.
 */
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "asset_builder/asset_builder.hpp"
#include "assets/asset_table.hpp"
#include "assets/perfect_hash.hpp"

namespace {

using assets::AssetTable;
using assets::Displacement;
using assets::ScriptHash;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The path brings its own leading slash, so it is simply appended to the directory. A file that
// cannot be opened reads as empty instead of failing here.
std::vector<std::uint8_t> read_fixture(const std::string& path) {
    std::ifstream in(std::string(KT_ASSET_FIXTURE_DIR) + path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The published example: key 0xddf9d5f325be6450 and ten pairs over 49 entries
// put "/desktop.html" at slot 25.
TEST(PerfectHash, WorkedExample) {
    const std::uint64_t key = 0xddf9d5f325be6450ULL;
    const std::vector<Displacement> pairs{{0, 2},  {0, 0}, {7, 12}, {0, 1},  {7, 11},
                                          {0, 10}, {0, 2}, {9, 18}, {0, 25}, {3, 0}};
    const assets::HashParts parts = assets::hash_parts("/desktop.html", key);
    EXPECT_EQ(parts.lo, 0x107382a524396142ULL);
    EXPECT_EQ(parts.hi, 0xfdb45ab0632df3e5ULL);
    // g and f1 are the upper and lower halves of lo, and f2 is the lower half of hi: 0x107382a5 is
    // 276005541.
    EXPECT_EQ(parts.g, 276005541u);
    EXPECT_EQ(parts.f1, 607740226u);
    EXPECT_EQ(parts.f2, 1663955941u);
    // 276005541 % 10 is 1, which selects the pair {0, 0}. With no displacement the slot is f2 %
    // 49, and 1663955941 = 49 * 33958284 + 25.
    EXPECT_EQ(parts.g % pairs.size(), 1u);
    EXPECT_EQ(assets::displaced_index(parts, pairs[1], 49), 25u);

    // A table laid out with that key finds the page at slot 25 and nowhere else.
    static const std::array<std::uint8_t, 3> page{1, 2, 3};
    static const std::array<std::uint8_t, 1> other{9};
    assets::AssetTableData data;
    data.asset_key = key;
    data.asset_pairs = pairs;
    // Every slot is filled with another path first, so a lookup that lands anywhere but slot 25
    // meets "/other" and fails.
    data.assets.assign(49, assets::AssetEntry{"/other", other});
    data.assets[25] = {"/desktop.html", page};
    const AssetTable table(std::move(data));
    const auto found = table.lookup("/desktop.html");
    ASSERT_TRUE(found);
    // Comparing addresses, not contents, shows that the lookup hands out a view of the stored
    // bytes and no copy.
    EXPECT_EQ(found->data(), page.data());
}

TEST(PerfectHash, NoPairsFindsNothing) {
    // The pair is chosen by g modulo the number of pairs, so an empty list has to be answered
    // before that division, even when slots are claimed to exist.
    EXPECT_FALSE(assets::slot_for("/desktop.html", 1, {}, 5));
    const AssetTable empty;
    EXPECT_FALSE(empty.lookup("/desktop.html"));
    EXPECT_TRUE(empty.script_hashes("/desktop.html").empty());
}

TEST(PerfectHash, BuilderGivesEveryPathItsOwnSlot) {
    for (std::size_t n : {1u, 2u, 7u, 49u, 300u}) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < n; ++i) paths.push_back("/assets/file-" + std::to_string(i) + ".js");
        const auto layout = assets::build_perfect_hash(paths);
        // One pair per five paths, rounded up: 1 path needs 1 pair, 7 need 2 and 49 need 10.
        EXPECT_EQ(layout.pairs.size(), (n + 4) / 5);
        ASSERT_EQ(layout.order.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto slot = assets::slot_for(paths[i], layout.key, layout.pairs, n);
            ASSERT_TRUE(slot);
            // order maps a slot back to the index of its path. Since one slot holds one index, a
            // match for every i also proves that no two paths share a slot.
            EXPECT_EQ(layout.order[*slot], i) << paths[i];
        }
    }
}

// Reads, compresses and lays out the fixture directory once for the whole suite; the tests only
// read the result. The members are static because the suite set-up runs before any test object
// exists. Tear-down goes in reverse order of creation, so nothing outlives what it was made from.
class FixtureTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new std::vector<asset_builder::SourceFile>(asset_builder::read_directory(KT_ASSET_FIXTURE_DIR));
        built_ = new asset_builder::BuiltTable(asset_builder::build_table(*files_, 5));
        table_ = new AssetTable(asset_builder::to_asset_table(*built_));
    }
    static void TearDownTestSuite() {
        delete table_;
        delete built_;
        delete files_;
    }
    static inline std::vector<asset_builder::SourceFile>* files_ = nullptr;
    static inline asset_builder::BuiltTable* built_ = nullptr;
    static inline AssetTable* table_ = nullptr;
};

TEST_F(FixtureTable, EveryFileResolvesToItsOwnBytes) {
    // The comparison depends on order, so read_directory has to return the paths sorted.
    // "/empty.txt" must resolve to present but empty bytes, not to a missing asset.
    const std::vector<std::string> expected{"/assets/app.js",          "/assets/other.js", "/assets/random.bin",
                                            "/assets/style.css",       "/empty.txt",       "/index.html",
                                            "/nested/deeper/note.txt", "/plain.html"};
    std::vector<std::string> paths;
    for (const auto& file : *files_) paths.push_back(file.path);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(table_->enumerate().size(), expected.size());
    for (const auto& file : *files_) {
        const auto bytes = table_->get(file.path);
        ASSERT_TRUE(bytes) << file.path;
        EXPECT_EQ(*bytes, read_fixture(file.path)) << file.path;
    }
}

TEST_F(FixtureTable, NearMissesAreUnknown) {
    // Paths match byte for byte: no case folding, no added or dropped slashes, no query stripping
    // and no prefix matches.
    for (std::string_view path : {"/INDEX.html", "/Index.html", "index.html", "assets/app.js", "/", "", "/index.html/",
                                  "/index.html?x=1", "//index.html", "/assets/app.j"}) {
        EXPECT_FALSE(table_->lookup(path)) << path;
        EXPECT_FALSE(table_->get(path)) << path;
    }
}

TEST_F(FixtureTable, ScriptHashes) {
    // Globals: one per .js file, sorted by text.
    std::vector<ScriptHash> globals{
        {ScriptHash::Kind::Script, assets::csp_sha256_source(read_fixture("/assets/app.js"))},
        {ScriptHash::Kind::Script, assets::csp_sha256_source(read_fixture("/assets/other.js"))}};
    std::sort(globals.begin(), globals.end(), [](auto& a, auto& b) { return a.text < b.text; });
    EXPECT_EQ(table_->global_hashes(), globals);

    // A page with inline scripts lists its own first, in document order.
    std::vector<ScriptHash> index{
        {ScriptHash::Kind::Script, assets::csp_sha256_source(bytes_of("window.first = 1;"))},
        {ScriptHash::Kind::Script, assets::csp_sha256_source(bytes_of("window.second = 2;"))}};
    index.insert(index.end(), globals.begin(), globals.end());
    EXPECT_EQ(table_->script_hashes("/index.html"), index);
    // A page without inline scripts, and a path that is no page, get the globals.
    EXPECT_EQ(table_->script_hashes("/plain.html"), globals);
    EXPECT_EQ(table_->script_hashes("/assets/app.js"), globals);
    EXPECT_EQ(table_->script_hashes("/missing.html"), globals);
}

TEST(ScriptHashText, KnownDigestAndShape) {
    // SHA-256("") in base64.
    EXPECT_EQ(assets::csp_sha256_source({}), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    // Two quotes, the 7 characters of "sha256-" and 44 base64 characters for a 32-byte digest make
    // 53.
    EXPECT_EQ(assets::csp_sha256_source(bytes_of("alert(1)")).size(), 53u);
}

TEST(InlineScripts, WhichElementsCount) {
    struct Case {
        std::string_view html;
        std::vector<std::string_view> bodies;
    };
    // A real src attribute, quoted or not, rules an element out, but data-src does not. Tag names
    // match in any case and as whole names, commented-out elements are skipped, and a body of a
    // single newline still counts.
    const std::vector<Case> cases{
        {"<script>a()</script>", {"a()"}},
        {"<script src=\"x.js\"></script>", {}},
        {"<script type=module src=x.js></script><script>b()</script>", {"b()"}},
        {"<script data-src=\"x.js\">c()</script>", {"c()"}},
        {"<SCRIPT>d()</Script>", {"d()"}},
        {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
        {"<scripts>g()</scripts>", {}},
        {"<script>\n</script>", {"\n"}},
        {"<p>none</p>", {}},
    };
    for (const Case& c : cases) {
        std::vector<ScriptHash> expected;
        for (auto body : c.bodies)
            expected.push_back({ScriptHash::Kind::Script, assets::csp_sha256_source(bytes_of(body))});
        EXPECT_EQ(asset_builder::inline_script_hashes(c.html), expected) << c.html;
    }
}

TEST(Decompression, BrokenStreamsAnswerLikeUnknownPaths) {
    const std::vector<std::uint8_t> text = bytes_of(std::string(20000, 'k') + "tail");
    const std::vector<std::uint8_t> good = asset_builder::brotli_compress(text, 5);
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 2);
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x12};

    std::vector<assets::OwnedAsset> entries{
        {"/good", good}, {"/truncated", truncated}, {"/trailing", trailing}, {"/garbage", garbage}, {"/empty", {}}};
    std::vector<std::string> paths;
    for (auto& entry : entries) paths.push_back(entry.path);
    const auto layout = assets::build_perfect_hash(paths);
    // The entries stay in listing order; layout.order tells the table which of them belongs in
    // each slot.
    const AssetTable table = AssetTable::from_owned(layout.key, layout.pairs, entries, layout.order, {}, 0, {}, {}, {});

    ASSERT_TRUE(table.get("/good"));
    EXPECT_EQ(*table.get("/good"), text);
    // "/empty" has no stream at all, unlike an empty file, whose compressed form still has bytes.
    // "/trailing" shows that a complete stream followed by one extra byte is refused too.
    for (std::string_view path : {"/truncated", "/trailing", "/garbage", "/empty"}) {
        EXPECT_TRUE(table.lookup(path)) << path;  // the entry exists...
        EXPECT_FALSE(table.get(path)) << path;    // ...but gives what an unknown path gives
    }
}

}  // namespace
