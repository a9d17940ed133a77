#pragma once
// The sign-in's proof pair: a random verifier that stays in the process until
// the answer, and the challenge derived from it that goes out in the URL.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sign_in {

// The 32 lower-case hex digits of the version-4 UUID made from `bytes` (its
// version and variant bits are set, the rest taken as they are).
std::string uuid_v4_hex(std::array<std::uint8_t, 16> bytes);

// Two fresh version-4 UUIDs from the operating system's cryptographic random
// source, as 64 lower-case hex digits; nullopt when the source fails.
std::optional<std::string> make_verifier();

// The SHA-256 of the verifier's characters as 64 lower-case hex digits.
std::string challenge_for(std::string_view verifier);

}  // namespace sign_in
