/*
 * Provides UTF-8 validation, Unicode-aware trimming and lowercase hex output. Trimming and
 * validation both rest on one strict decoder that reads a single sequence from the front; the
 * backward decoder finds a start byte and hands over to it. Ill-formed input is never repaired:
 * validation fails on it and trimming stops there.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <optional>

namespace platform {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the well-formed UTF-8 sequence at the start of `text`.
std::optional<Decoded> decode_front(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t length;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only values beyond
    // 0x10FFFF, so neither is accepted as a first byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else
        return std::nullopt;
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum catches overlong forms the first byte cannot reveal: E0 80 80 decodes to 0,
    // below 0x800. Surrogates are not valid in UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

// Decodes the well-formed UTF-8 sequence that ends `text`.
std::optional<Decoded> decode_back(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        const auto b = static_cast<unsigned char>(text[text.size() - length]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
        auto d = decode_front(text.substr(text.size() - length));
        // The lengths must agree, or stray continuation bytes would pass: for 'A' followed by
        // 0x80, the front decoder succeeds with length 1 while 2 bytes were examined.
        if (d && d->length == length) return d;
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// The result is a view into the caller's storage, so it must not outlive that text. Text made up
// of white space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    while (auto d = decode_front(text)) {
        if (!is_white_space(d->code_point)) break;
        text.remove_prefix(d->length);
    }
    while (auto d = decode_back(text)) {
        if (!is_white_space(d->code_point)) break;
        text.remove_suffix(d->length);
    }
    return text;
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        auto d = decode_front(text);
        if (!d) return false;
        text.remove_prefix(d->length);
    }
    return true;
}

}  // namespace platform
