/*
 * Makes the verifier and its challenge. make_verifier draws two 16-byte blocks through os_random,
 * uuid_v4_hex turns each into 32 digits, and challenge_for hashes the joined text rather than the
 * raw bytes.
 */
#include "sign_in/verifier.hpp"

#include <sys/random.h>

#include <cerrno>

#include <openssl/crypto.h>

#include "platform/digest.hpp"

namespace sign_in {

namespace {

void append_hex(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
}

// Fills `bytes` from the kernel's cryptographic source (blocking only until
// it is seeded, early in boot).
bool os_random(std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // The call may be interrupted by a signal or return fewer bytes than asked, so the loop
        // retries on EINTR and otherwise advances by what it got.
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::string uuid_v4_hex(std::array<std::uint8_t, 16> bytes) {
    // The masks keep the remaining random bits: 0xff becomes 0x4f here and 0xbf in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string out;
    out.reserve(32);
    append_hex(out, bytes.data(), bytes.size());
    return out;
}

std::optional<std::string> make_verifier() {
    std::array<std::uint8_t, 16> first{};
    std::array<std::uint8_t, 16> second{};
    const bool ok = os_random(first.data(), first.size()) && os_random(second.data(), second.size());
    std::optional<std::string> verifier;
    if (ok) verifier = uuid_v4_hex(first) + uuid_v4_hex(second);
    // Both raw blocks are wiped on failure too; a plain memset on dying locals could be optimized
    // away.
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());
    return verifier;
}

std::string challenge_for(std::string_view verifier) { return platform::sha256_hex(verifier); }

}  // namespace sign_in
