#pragma once
// The hand-over frame a second start sends to the running instance, and the
// lossy UTF-8 clean-up both ends apply to it. No GLib, no sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::plugins::single_instance {

// Current layout: working directory, then NUL + argument for each argument
// (program path first), no terminator.
inline constexpr std::uint32_t kHandoverTag = 1543;
// Older layout: fields separated by '|', data ends at the first NUL.
inline constexpr std::uint32_t kLegacyHandoverTag = 1542;

struct Handover {
    std::string working_directory;
    std::vector<std::string> arguments;  // program path first
};

// Replaces every ill-formed sequence with U+FFFD (maximal-subpart rule).
std::string to_valid_utf8(std::string_view bytes);

// Builds the data of a tag-1543 frame.
std::string encode_handover(std::string_view working_directory, const std::vector<std::string>& arguments);

// Reads the data of a frame; nullopt for a tag the receiver ignores.
std::optional<Handover> decode_handover(std::uint32_t tag, std::string_view data);

}  // namespace desktop::plugins::single_instance
