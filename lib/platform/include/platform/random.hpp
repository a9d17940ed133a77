#pragma once
// Random bytes from the kernel's cryptographic source (getrandom), and the
// version-4 UUIDs made from them. Not OpenSSL's generator: its per-thread
// state on the run time's long-lived threads is never released.
#include <array>
#include <cstddef>
#include <span>
#include <string>

namespace platform {

using UuidBytes = std::array<unsigned char, 16>;

// Fills `out` (blocking only until the source is seeded, early in boot);
// false when the source fails.
bool fill_os_random(std::span<unsigned char> out);

// `bytes` with the version (4) and variant bits of a version-4 UUID set.
UuidBytes as_uuid_v4(UuidBytes bytes);

// The 36-character 8-4-4-4-12 lower-case form of `bytes`.
std::string uuid_text(const UuidBytes& bytes);

// A fresh version-4 UUID in its 36-character form. The bytes come from a
// per-thread pool drawn from the source in blocks, cleared as they are handed
// out; throws std::runtime_error when the source fails.
std::string new_uuid_v4();

}  // namespace platform
