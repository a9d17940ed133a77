/*
 * Writes JSON as compact text by appending to a string the caller owns. append_compact walks a
 * value recursively and hands each object key and string value to append_json_string, which copies
 * plain stretches whole and escapes the rest. Integers are formatted by hand, while floating point
 * numbers and strings with invalid UTF-8 go to the library's dump. Nothing is kept between calls,
 * and text already in the output stays untouched.
 */
#include "mcp_protocol/json_text.hpp"

#include <cstdint>

namespace mcp_protocol {

namespace {

using Json = nlohmann::json;

// The length of the well-formed UTF-8 sequence starting at `at` (a byte of
// 0x80 or above), or 0 when it is not one (overlong, surrogate, past U+10FFFF,
// cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // fail every range test below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t left = text.size() - at;
    auto continuation = [&](std::size_t i) { return (byte(at + i) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. The bytes C3 A9
    // give 2; a C3 that ends the text gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The length is tested first, so the short circuit keeps continuation() from reading past
        // the end of the text.
        if (left < 3 || !continuation(1) || !continuation(2)) return 0;
        const unsigned char second = byte(at + 1);
        if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
        if (lead == 0xED && second > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
        const unsigned char second = byte(at + 1);
        if (lead == 0xF0 && second < 0x90) return 0;  // overlong
        if (lead == 0xF4 && second > 0x8F) return 0;  // past U+10FFFF
        return 4;
    }
    // Reached by a stray continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, and by 0xF5 and
    // above.
    return 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(code, sizeof code);
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Remembers where this string begins, so that the fallback below can drop a half-written
    // result, opening quote included.
    const std::size_t mark = out.size();
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::size_t run = 0;  // start of the plain bytes not yet copied
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, at);
            if (length == 0) {
                // Invalid UTF-8 is rare: the library's own writer replaces it.
                out.resize(mark);
                // dump encodes the whole text again and writes both quotes itself, hence the
                // return without adding a closing one.
                out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            // A valid sequence stays in the current run and is later copied unescaped.
            at += length;
            continue;
        }
        // Flushes the plain bytes before the escaped one. For a, newline, b: the newline at 1
        // copies "a", run becomes 2, and the append after the loop copies "b".
        out.append(text.data() + run, at - run);
        append_escape(out, c);
        run = ++at;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                append_json_string(out, it.key());
                out += ':';
                append_compact(out, it.value());
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                append_compact(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            append_json_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: {
            // Integers without the library's writer object.
            char digits[24];
            // Digits are produced last first, so they fill the buffer from its end. The longest
            // results, 20 digits or a sign with 19, fit in 24 bytes.
            char* end = digits + sizeof digits;
            char* at = end;
            // The type is checked first because an unsigned value above the int64 maximum would
            // look negative once converted.
            const bool negative = value.type() == Json::value_t::number_integer && value.get<std::int64_t>() < 0;
            // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude
            // has no int64 form. For -5 the cast gives 2^64 - 5, and subtracting that from 0 wraps
            // to 5.
            std::uint64_t magnitude =
                negative ? 0 - static_cast<std::uint64_t>(value.get<std::int64_t>()) : value.get<std::uint64_t>();
            // The body runs once even for zero, which therefore gives "0" and not an empty text.
            do {
                *--at = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            if (negative) *--at = '-';
            out.append(at, static_cast<std::size_t>(end - at));
            return;
        }
        default:
            // Floating point (and binary) as the library writes them.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace mcp_protocol
