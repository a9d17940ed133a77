// The hand-over frame's data: encoding then decoding gives back the working
// directory and arguments (made valid UTF-8), decoding then encoding gives back
// the data made valid UTF-8, and the UTF-8 clean-up is total and idempotent.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "desktop/plugins/single_instance/handover.hpp"
#include "utf8.hpp"

namespace si = desktop::plugins::single_instance;

namespace {

void check_clean_up(std::string_view bytes) {
    const std::string clean = si::to_valid_utf8(bytes);
    FUZZ_CHECK(fuzz::is_valid_utf8(clean));
    FUZZ_CHECK(si::to_valid_utf8(clean) == clean);
    if (fuzz::is_valid_utf8(bytes)) FUZZ_CHECK(clean == bytes);
    // Only ill-formed bytes are replaced, so the ASCII bytes (NUL and '|'
    // among them) are kept in order.
    std::string ascii_in, ascii_out;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) < 0x80) ascii_in += c;
    for (char c : clean)
        if (static_cast<unsigned char>(c) < 0x80) ascii_out += c;
    FUZZ_CHECK(ascii_in == ascii_out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_clean_up(bytes);

    // Decoding a frame and encoding it again.
    const auto current = si::decode_handover(si::kHandoverTag, bytes);
    FUZZ_CHECK(current.has_value());
    FUZZ_CHECK(si::encode_handover(current->working_directory, current->arguments) == si::to_valid_utf8(bytes));
    FUZZ_CHECK(current->arguments.size() == static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0')));

    const auto legacy = si::decode_handover(si::kLegacyHandoverTag, bytes);
    FUZZ_CHECK(legacy.has_value());
    const std::string_view before_nul = bytes.substr(0, bytes.find('\0'));
    FUZZ_CHECK(legacy->arguments.size() ==
               static_cast<std::size_t>(std::count(before_nul.begin(), before_nul.end(), '|')));
    for (const auto& field : legacy->arguments) {
        FUZZ_CHECK(field.find('|') == std::string::npos && field.find('\0') == std::string::npos);
    }

    FUZZ_CHECK(!si::decode_handover(0, bytes) && !si::decode_handover(si::kHandoverTag + 1, bytes));

    // Encoding a command line and decoding it again: the fields come back
    // exactly when none holds the separator.
    FuzzedDataProvider input(data, size);
    const std::string working_directory = input.ConsumeRandomLengthString(256);
    std::vector<std::string> arguments;
    while (input.remaining_bytes() > 0 && arguments.size() < 32)
        arguments.push_back(input.ConsumeRandomLengthString(64));
    const std::string frame = si::encode_handover(working_directory, arguments);
    const auto decoded = si::decode_handover(si::kHandoverTag, frame);
    FUZZ_CHECK(decoded.has_value());
    const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (!has_nul(working_directory) && std::none_of(arguments.begin(), arguments.end(), has_nul)) {
        FUZZ_CHECK(decoded->working_directory == si::to_valid_utf8(working_directory));
        FUZZ_CHECK(decoded->arguments.size() == arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            FUZZ_CHECK(decoded->arguments[i] == si::to_valid_utf8(arguments[i]));
        }
    }
    return 0;
}
