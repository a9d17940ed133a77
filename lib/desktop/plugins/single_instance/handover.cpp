/*
 * Packs a working directory and its arguments into one string and unpacks it again, with the tag
 * choosing the separator on the way back. Each field goes through to_valid_utf8 in both
 * directions, so a decoded Handover holds valid UTF-8 whatever bytes arrived. sequence_length
 * steers that repair: a positive result is a length to copy, a negative one a length to replace.
 */
#include "desktop/plugins/single_instance/handover.hpp"

namespace desktop::plugins::single_instance {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or the length of the maximal
// ill-formed subpart (negated) that one replacement character stands for.
int sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    int need = 0;
    // The bounds for the second byte are narrowed below to shut out overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4). Later bytes use the full range 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence.
        return -1;
    }
    int taken = 1;
    for (int k = 0; k < need; ++k) {
        if (i + taken >= s.size()) return -taken;
        const auto b = static_cast<unsigned char>(s[i + taken]);
        const unsigned char l = k == 0 ? lo : 0x80;
        const unsigned char h = k == 0 ? hi : 0xBF;
        // The offending byte is not consumed: E2 82 41 returns -2, giving one replacement
        // character, and 41 is then read afresh as "A".
        if (b < l || b > h) return -taken;
        ++taken;
    }
    return taken;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The result is never 0, so the loop moves forward on each pass.
        const int n = sequence_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(kReplacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string encode_handover(std::string_view working_directory, const std::vector<std::string>& arguments) {
    std::string data = to_valid_utf8(working_directory);
    for (const auto& arg : arguments) {
        data.push_back('\0');
        data += to_valid_utf8(arg);
    }
    return data;
}

namespace {

Handover split_fields(std::string_view data, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const auto end = data.find(separator, start);
        // At least one field is pushed even for empty data, so front() below is valid. "/tmp",
        // NUL, "app", NUL gives the directory "/tmp" and the arguments "app" and "".
        fields.push_back(
            to_valid_utf8(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    Handover h;
    h.working_directory = std::move(fields.front());
    h.arguments.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    return h;
}

}  // namespace

std::optional<Handover> decode_handover(std::uint32_t tag, std::string_view data) {
    if (tag == kHandoverTag) return split_fields(data, '\0');
    if (tag == kLegacyHandoverTag) {
        // The legacy form ends at the first NUL, which must be cut off before the split so that it
        // does not end up in the last argument.
        const auto nul = data.find('\0');
        if (nul != std::string_view::npos) data = data.substr(0, nul);
        return split_fields(data, '|');
    }
    return std::nullopt;
}

}  // namespace desktop::plugins::single_instance
