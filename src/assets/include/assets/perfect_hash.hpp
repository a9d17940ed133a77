#pragma once
// Hash-and-displace perfect hashing over URL paths. The lookup rule is fixed
// (the generated tables depend on it); the builder finds a key and
// displacement pairs that give every path its own slot.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace assets {

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
    friend bool operator==(const Displacement&, const Displacement&) = default;
};

// The pieces of one path's hash: SipHash-1-3-128 keyed (0, key) gives lo/hi;
// g = upper 32 bits of lo, f1 = lower 32 bits of lo, f2 = lower 32 bits of hi.
struct HashParts {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

HashParts hash_parts(std::string_view path, std::uint64_t key);

// (d2 + f1 * d1 + f2) mod 2^32, then mod entry_count.
std::size_t displaced_index(const HashParts& parts, Displacement pair, std::size_t entry_count);

// The slot a path lands on (its path still has to be compared); nullopt when
// there are no pairs or no entries.
std::optional<std::size_t> slot_for(std::string_view path, std::uint64_t key, std::span<const Displacement> pairs,
                                    std::size_t entry_count);

struct PerfectHashLayout {
    std::uint64_t key = 0;
    std::vector<Displacement> pairs;
    // order[slot] = index into the input paths of the path stored at that slot.
    std::vector<std::size_t> order;
};

// Chooses a key and about n/5 displacement pairs (at least one) so that every
// path gets a slot of its own. Paths must be distinct. An empty input gives no
// pairs and no slots.
PerfectHashLayout build_perfect_hash(const std::vector<std::string>& paths, std::uint64_t seed = 0x6b696e6574726f70);

}  // namespace assets
