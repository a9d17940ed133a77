#pragma once
// The page's files compiled into the program: brotli-compressed bytes under
// their URL paths ("/desktop.html"), found through a perfect-hash map, plus the
// content-security-policy hashes of the page's scripts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace assets {

struct ScriptHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string text;  // "'sha256-<base64 of the digest>'", 53 characters
    friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// "'sha256-" + base64 (standard, padded) of SHA-256(bytes) + "'".
std::string csp_sha256_source(std::span<const std::uint8_t> bytes);

struct AssetEntry {
    std::string_view path;
    std::span<const std::uint8_t> data;  // brotli stream
};

struct PageEntry {
    std::string_view path;
    std::vector<ScriptHash> hashes;  // the page's inline scripts
};

// The parts of a table, entries already at their slots. The views must outlive
// the table unless `storage` keeps their memory alive.
struct AssetTableData {
    std::uint64_t asset_key = 0;
    std::vector<Displacement> asset_pairs;
    std::vector<AssetEntry> assets;
    std::vector<ScriptHash> global_hashes;  // sorted by text
    std::uint64_t page_key = 0;
    std::vector<Displacement> page_pairs;
    std::vector<PageEntry> pages;
    std::shared_ptr<const void> storage;
};

// One file for building a table at run time (tests, tools).
struct OwnedAsset {
    std::string path;
    std::vector<std::uint8_t> compressed;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(AssetTableData data);

    // Places `assets` and `pages` at the slots given by key and pairs (as the
    // generator does) and keeps their memory. `asset_order[slot]` is the index in
    // `assets` of the entry at that slot; likewise `page_order`.
    static AssetTable from_owned(std::uint64_t asset_key, std::vector<Displacement> asset_pairs,
                                 std::vector<OwnedAsset> assets, const std::vector<std::size_t>& asset_order,
                                 std::vector<ScriptHash> global_hashes, std::uint64_t page_key,
                                 std::vector<Displacement> page_pairs,
                                 std::vector<std::pair<std::string, std::vector<ScriptHash>>> pages,
                                 const std::vector<std::size_t>& page_order);

    // The entry's compressed bytes, or nullopt for an unknown path.
    std::optional<std::span<const std::uint8_t>> lookup(std::string_view path) const;
    // Decompressed again on every call; a stream that does not decompress
    // answers like an unknown path.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    // The page's own inline-script hashes (none unless `path` is an HTML entry),
    // then the global script hashes.
    std::vector<ScriptHash> script_hashes(std::string_view path) const;
    // Every entry, in slot order.
    std::span<const AssetEntry> enumerate() const { return data_.assets; }
    const std::vector<ScriptHash>& global_hashes() const { return data_.global_hashes; }

private:
    AssetTableData data_;
};

// Decompresses a whole brotli stream through 4 KiB buffers; nullopt when the
// stream is broken or truncated.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace assets
