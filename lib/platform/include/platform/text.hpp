#pragma once
// Text helpers over UTF-8 bytes, and bytes as hex text.
#include <span>
#include <string>
#include <string_view>

namespace platform {

// Removes characters with the Unicode White_Space property from both ends:
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. A byte-order mark (U+FEFF) is not white
// space. Stops at the first byte sequence that is not valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Two lower-case hex digits per byte, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace platform
