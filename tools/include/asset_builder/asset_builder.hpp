#pragma once
// Build-time side of the asset table: reads the built page's directory,
// compresses every file, collects script hashes, lays out both perfect-hash
// maps and writes the C++ source that the program compiles in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/perfect_hash.hpp"

namespace asset_builder {

struct SourceFile {
    std::string path;  // "/" + path relative to the root, "/" between levels
    std::vector<std::uint8_t> bytes;
};

// Every regular file under `root`, sorted by path. Throws on I/O errors.
std::vector<SourceFile> read_directory(const std::filesystem::path& root);

// Hashes of the inline scripts (<script> elements without a src attribute) of
// an HTML document, in document order.
std::vector<assets::ScriptHash> inline_script_hashes(std::string_view html);

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> bytes, int quality);

struct BuiltTable {
    std::vector<assets::OwnedAsset> assets;  // in input order
    assets::PerfectHashLayout asset_layout;
    std::vector<assets::ScriptHash> global_hashes;  // sorted by text
    std::vector<std::pair<std::string, std::vector<assets::ScriptHash>>> pages;
    assets::PerfectHashLayout page_layout;
};

BuiltTable build_table(const std::vector<SourceFile>& files, int quality = 11);

// The same table as a runtime object (for tests and checks).
assets::AssetTable to_asset_table(const BuiltTable& table);

// C++ source defining assets::embedded_asset_table().
std::string emit_cpp(const BuiltTable& table);

// A C++ string literal (with quotes) holding exactly `bytes`.
std::string cpp_string_literal(std::string_view bytes);

}  // namespace asset_builder
