#pragma once
// SipHash-1-3 with 128-bit output (one compression round, three finalisation
// rounds). Shared by the table generator and the run-time lookup so both hash
// paths identically.
#include <cstdint>
#include <string_view>

namespace assets {

struct Hash128 {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

}  // namespace assets
