#pragma once
// Message digests as lower-case hex text.
#include <string>
#include <string_view>

namespace platform {

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace platform
