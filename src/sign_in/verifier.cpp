/*
 * Makes a random verifier and derives its SHA-256 hex challenge. Two random 16-byte blocks become
 * version 4 UUIDs in hex, joined into one string; a failed random read gives nullopt instead.
 */
#include "sign_in/verifier.hpp"

#include <openssl/crypto.h>

#include "platform/digest.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace sign_in {

std::string uuid_v4_hex(std::array<std::uint8_t, 16> bytes) { return platform::hex_lower(platform::as_uuid_v4(bytes)); }

std::optional<std::string> make_verifier() {
    std::array<std::uint8_t, 16> first{};
    std::array<std::uint8_t, 16> second{};
    const bool ok = platform::fill_os_random(first) && platform::fill_os_random(second);
    std::optional<std::string> verifier;
    if (ok) verifier = uuid_v4_hex(first) + uuid_v4_hex(second);
    // A plain fill of arrays about to go out of scope could be optimised away.
    OPENSSL_cleanse(first.data(), first.size());
    OPENSSL_cleanse(second.data(), second.size());
    return verifier;
}

std::string challenge_for(std::string_view verifier) { return platform::sha256_hex(verifier); }

}  // namespace sign_in
