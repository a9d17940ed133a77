/*
 * Resolves URL paths to compressed bytes and script hashes through two perfect-hash maps, one for
 * assets and one for pages, each with its own key and displacement pairs. Both lookups go through
 * slot_for and then compare the stored path, because a hash slot alone does not prove a match. The
 * entries are views, so the memory behind them has to live as long as the table; from_owned
 * arranges that by tying it to the table's data. Compressed bytes are handed out as they are by
 * lookup, while get inflates them into a fresh vector.
 */
#include "assets/asset_table.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace assets {

std::string csp_sha256_source(std::span<const std::uint8_t> bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    // Base64 turns each started group of 3 bytes into 4 characters: 32 digest bytes make 11
    // groups, so 44 characters, plus one byte for the terminating NUL that EVP_EncodeBlock writes.
    // The returned length leaves the NUL out.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)) +
           "'";
}

AssetTable::AssetTable(AssetTableData data) : data_(std::move(data)) {}

AssetTable AssetTable::from_owned(std::uint64_t asset_key, std::vector<Displacement> asset_pairs,
                                  std::vector<OwnedAsset> assets, const std::vector<std::size_t>& asset_order,
                                  std::vector<ScriptHash> global_hashes, std::uint64_t page_key,
                                  std::vector<Displacement> page_pairs,
                                  std::vector<std::pair<std::string, std::vector<ScriptHash>>> pages,
                                  const std::vector<std::size_t>& page_order) {
    // Each order must be a permutation of its entries' indices. Only the sizes are compared here;
    // an index out of range makes at() throw std::out_of_range further down.
    if (asset_order.size() != assets.size() || page_order.size() != pages.size())
        throw std::invalid_argument("slot order does not cover the entries");
    struct Storage {
        std::vector<OwnedAsset> assets;
        std::vector<std::string> page_paths;
    };
    auto storage = std::make_shared<Storage>();
    // Moved to their final home before any view is taken, since the entries below point into these
    // strings and byte vectors.
    storage->assets = std::move(assets);
    AssetTableData data;
    data.asset_key = asset_key;
    data.asset_pairs = std::move(asset_pairs);
    for (std::size_t index : asset_order) {
        const OwnedAsset& asset = storage->assets.at(index);
        data.assets.push_back({asset.path, asset.compressed});
    }
    data.global_hashes = std::move(global_hashes);
    data.page_key = page_key;
    data.page_pairs = std::move(page_pairs);
    // All paths are copied before the next loop takes views of them: a push_back that reallocates
    // would move the strings, and a short string keeps its characters inside the object itself.
    for (auto& page : pages) storage->page_paths.push_back(page.first);
    for (std::size_t index : page_order) data.pages.push_back({storage->page_paths.at(index), pages.at(index).second});
    // Copies of the table share this block, so the views stay valid until the last copy is gone.
    // The shared_ptr still destroys a Storage although its type is now const void.
    data.storage = std::move(storage);
    return AssetTable(std::move(data));
}

std::optional<std::span<const std::uint8_t>> AssetTable::lookup(std::string_view path) const {
    const auto slot = slot_for(path, data_.asset_key, data_.asset_pairs, data_.assets.size());
    if (!slot) return std::nullopt;
    const AssetEntry& entry = data_.assets[*slot];
    // An unknown path also hashes to some slot, so without this comparison it would return another
    // file's bytes.
    if (entry.path != path) return std::nullopt;
    return entry.data;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    const auto compressed = lookup(path);
    if (!compressed) return std::nullopt;
    return brotli_decompress(*compressed);
}

std::vector<ScriptHash> AssetTable::script_hashes(std::string_view path) const {
    std::vector<ScriptHash> hashes;
    const auto slot = slot_for(path, data_.page_key, data_.page_pairs, data_.pages.size());
    // A path that is no page falls through with an empty list and so gets just the global hashes.
    // Duplicates between the two lists are kept.
    if (slot && data_.pages[*slot].path == path) hashes = data_.pages[*slot].hashes;
    hashes.insert(hashes.end(), data_.global_hashes.begin(), data_.global_hashes.end());
    return hashes;
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
    constexpr std::size_t buffer_size = 4096;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> output;
    // Only a starting capacity; the vector grows when the data inflates beyond it.
    output.reserve(compressed.size());
    std::array<std::uint8_t, buffer_size> in_buffer{};
    std::array<std::uint8_t, buffer_size> out_buffer{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = in_buffer.data();
    for (;;) {
        // Refills only once the decoder has used up the previous chunk, so unread input is not
        // overwritten. A 10000-byte stream goes in as chunks of 4096, 4096 and 1808 bytes.
        if (available_in == 0 && consumed < compressed.size()) {
            const std::size_t chunk = std::min(buffer_size, compressed.size() - consumed);
            std::copy_n(compressed.data() + consumed, chunk, in_buffer.data());
            consumed += chunk;
            available_in = chunk;
            next_in = in_buffer.data();
        }
        // The decoder gets the whole output buffer again on each turn, because the previous turn's
        // bytes have already been appended to output.
        std::size_t available_out = buffer_size;
        std::uint8_t* next_out = out_buffer.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder advances next_out past what it wrote, which may be nothing. This runs before
        // the result is examined, so the final bytes are included on success.
        output.insert(output.end(), out_buffer.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the data is not one stream.
                if (available_in != 0 || consumed != compressed.size()) return std::nullopt;
                return output;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Empty input ends here too: the decoder asks for bytes on the first turn and
                // there are none.
                if (available_in == 0 && consumed == compressed.size()) return std::nullopt;  // truncated
                break;
            // The next turn offers an empty output buffer and keeps the remaining input where it
            // is.
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            default:
                return std::nullopt;
        }
    }
}

}  // namespace assets
