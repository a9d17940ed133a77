/*
 * Computes a keyed 128-bit hash by mixing the input into four 64-bit words, eight bytes at a time.
 * The final block carries the leftover bytes and the length, after which two finishing passes over
 * the same running state yield the two halves.
 */
#include "assets/siphash.hpp"

#include <cstring>

namespace assets {
namespace {

// b must lie between 1 and 63, as shifting a 64-bit value by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();  // one compression round
        v0 ^= m;
    }
    std::uint64_t finish() {
        for (int i = 0; i < 3; ++i) round();  // three finalisation rounds
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Assembling the value byte by byte gives the same result on any byte order and needs no
// alignment: bytes 01 02 become 0x0201. n must be at most 8; 0 gives 0.
inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee;  // 128-bit output variant
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t full = bytes.size() & ~std::size_t{7};
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(data + i, 8));
    // The length modulo 256 takes the top byte, and the tail of at most 7 bytes fits below it. For
    // 13 bytes, 8 are absorbed above, 5 remain here and the top byte is 13.
    std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
    last |= load_le(data + full, bytes.size() - full);
    s.absorb(last);

    Hash128 out;
    s.v2 ^= 0xee;
    out.lo = s.finish();
    // Continues from the state the first finish left behind, so the two halves must be produced in
    // this order.
    s.v1 ^= 0xdd;
    out.hi = s.finish();
    return out;
}

}  // namespace assets
