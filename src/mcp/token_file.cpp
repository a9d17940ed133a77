/*
 * Keeps the MCP access token and the off switch as two files in one directory. Loading reads the
 * token file first and validates what it finds; a new token is made only when the read reports
 * ENOENT. The switch is the mere presence of a marker file, whose path is derived from the
 * token's. No state is held in memory, so each call goes back to the file system.
 */
#include "mcp/token_file.hpp"

#include <cerrno>

#include "platform/private_file.hpp"
#include "platform/random.hpp"
#include "platform/text.hpp"

namespace mcp {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!is_hex(c)) return false;
    }
    return true;
}

bool is_hyphenated(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23.
        const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_slot ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

platform::OsError plain_error(std::string_view text) { return platform::OsError{0, std::string(text)}; }

}  // namespace

bool is_accepted_uuid_text(std::string_view text) {
    switch (text.size()) {
        case 32:
            return all_hex(text);
        case 36:
            return is_hyphenated(text);
        case 38:
            // 38 is the 36-character form plus two braces; 32 bare digits in braces make 34 and
            // are refused.
            return text.front() == '{' && text.back() == '}' && is_hyphenated(text.substr(1, 36));
        case 45:
            // 45 is the 9-character prefix plus 36, so both cuts stay in range.
            return iequals_ascii(text.substr(0, 9), "urn:uuid:") && is_hyphenated(text.substr(9));
        default:
            return false;
    }
}

std::string new_uuid_v4_text() { return platform::new_uuid_v4(); }

platform::Result<std::string> load_or_create_mcp_token(const std::filesystem::path& token_path) {
    auto read = platform::read_small_regular_file(token_path);
    if (read.ok()) {
        const std::string& content = read.value();
        if (!platform::is_valid_utf8(content)) return plain_error(kInvalidUtf8Text);
        const std::string_view trimmed = platform::trim_white_space(content);
        if (!is_accepted_uuid_text(trimmed)) return plain_error(kInvalidTokenText);
        // The view points into the read buffer, so it is copied out. Case and form stay as stored:
        // the stdio proxy hashes the same trimmed text into the pipe name, and a normalised token
        // would give another name.
        return std::string(trimmed);
    }
    // Far longer than any token form with its white space: not a token.
    if (read.error().code == EFBIG) return plain_error(kInvalidTokenText);
    // Any other failure, such as EACCES, is returned, so an existing but unreadable token is never
    // replaced.
    if (read.error().code != ENOENT) return std::move(read).error();

    if (auto failed = platform::create_private_dirs(token_path.parent_path())) return *failed;
    std::string token = new_uuid_v4_text();
    // All or nothing: a write that fails (a full disk) leaves no empty file
    // that every later start would refuse.
    if (auto failed = platform::create_file_atomically(token_path, token, 0600)) return *failed;
    return token;
}

std::filesystem::path marker_path_for(const std::filesystem::path& token_path) {
    return token_path.parent_path() / "mcp-disabled";
}

platform::Result<bool> marker_exists(const std::filesystem::path& marker_path) {
    return platform::path_exists(marker_path);
}

std::optional<platform::OsError> write_mcp_preference(const std::filesystem::path& marker_path, bool enabled) {
    if (enabled) return platform::remove_file(marker_path);
    if (auto failed = platform::create_private_dirs(marker_path.parent_path())) return failed;
    return platform::write_empty_file(marker_path);
}

}  // namespace mcp
