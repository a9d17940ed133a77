/*
 * Maps each path of a fixed set to its own slot, using one hash per path and a small table of
 * displacement pairs. One part of the hash picks a pair, and the pair then shifts the other two
 * parts to a slot. The builder tries keys until it can find a fitting pair for every bucket of
 * paths, and it computes buckets and slots with the same formulas as the lookup. Those formulas
 * must change together, or built tables stop matching.
 */
#include "assets/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "assets/siphash.hpp"

namespace assets {

HashParts hash_parts(std::string_view path, std::uint64_t key) {
    const Hash128 h = siphash13_128(0, key, path);
    HashParts parts;
    parts.lo = h.lo;
    parts.hi = h.hi;
    parts.g = static_cast<std::uint32_t>(h.lo >> 32);
    parts.f1 = static_cast<std::uint32_t>(h.lo);
    parts.f2 = static_cast<std::uint32_t>(h.hi);
    return parts;
}

// For example, f1 = 7, f2 = 5 and the pair (2, 3) with 10 entries give 3 + 7 * 2 + 5 = 22, so slot
// 2. entry_count must not be zero.
std::size_t displaced_index(const HashParts& parts, Displacement pair, std::size_t entry_count) {
    const std::uint32_t mixed = pair.d2 + parts.f1 * pair.d1 + parts.f2;  // wraps modulo 2^32
    return mixed % entry_count;
}

std::optional<std::size_t> slot_for(std::string_view path, std::uint64_t key, std::span<const Displacement> pairs,
                                    std::size_t entry_count) {
    if (pairs.empty() || entry_count == 0) return std::nullopt;
    const HashParts parts = hash_parts(path, key);
    return displaced_index(parts, pairs[parts.g % pairs.size()], entry_count);
}

namespace {

// Advances the caller's state, so successive calls give new keys while the same seed repeats the
// same sequence.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One attempt with a given key; false when some bucket finds no displacement.
bool try_key(const std::vector<HashParts>& hashes, std::size_t pair_count, PerfectHashLayout& layout) {
    const std::size_t n = hashes.size();
    std::vector<std::vector<std::size_t>> buckets(pair_count);
    // Must pick buckets exactly as slot_for picks a pair, since a bucket's number becomes its
    // index in pairs.
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
    std::vector<std::size_t> bucket_order(pair_count);
    std::iota(bucket_order.begin(), bucket_order.end(), std::size_t{0});
    // The largest buckets go first, while many slots are still free; single paths can fill the
    // gaps. The stable sort keeps ties in index order, so the layout is reproducible.
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    constexpr std::size_t unused = static_cast<std::size_t>(-1);
    layout.pairs.assign(pair_count, Displacement{});
    layout.order.assign(n, unused);
    // Raising the generation voids all earlier marks without clearing the vector. Marks start at 0
    // and the first trial uses 1, so a fresh slot never looks taken.
    std::vector<std::size_t> trial(n, 0);  // generation marks of slots taken by the bucket being placed
    std::size_t generation = 0;
    for (std::size_t bucket : bucket_order) {
        if (buckets[bucket].empty()) continue;
        bool placed = false;
        // With d1 = 0, members that share the same f2 collide whatever d2 is; a larger d1 brings
        // f1 in to separate them.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                ++generation;
                bool fits = true;
                for (std::size_t member : buckets[bucket]) {
                    const std::size_t slot = displaced_index(hashes[member], {d1, d2}, n);
                    // The slot is held either by a bucket placed earlier or by another member of
                    // this same bucket.
                    if (layout.order[slot] != unused || trial[slot] == generation) {
                        fits = false;
                        break;
                    }
                    trial[slot] = generation;
                }
                if (!fits) continue;
                layout.pairs[bucket] = {d1, d2};
                for (std::size_t member : buckets[bucket])
                    layout.order[displaced_index(hashes[member], {d1, d2}, n)] = member;
                placed = true;
            }
        }
        // The layout is left half filled; the next attempt resets pairs and order before using
        // them.
        if (!placed) return false;
    }
    return true;
}

}  // namespace

PerfectHashLayout build_perfect_hash(const std::vector<std::string>& paths, std::uint64_t seed) {
    PerfectHashLayout layout;
    if (paths.empty()) return layout;
    // Rounds up: 11 paths give 3 pairs, and a single path gives 1.
    const std::size_t pair_count = (paths.size() + 4) / 5;
    std::uint64_t rng = seed;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        layout.key = splitmix64(rng);
        std::vector<HashParts> hashes;
        hashes.reserve(paths.size());
        for (const auto& path : paths) hashes.push_back(hash_parts(path, layout.key));
        if (try_key(hashes, pair_count, layout)) return layout;
    }
    // Equal paths hash alike under every key and collide in every trial, so duplicates use up all
    // attempts and end here.
    throw std::runtime_error("no perfect hash found (duplicate paths?)");
}

}  // namespace assets
