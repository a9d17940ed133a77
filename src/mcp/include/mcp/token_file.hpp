#pragma once
// The two files of the desktop data directory: the access token ("mcp-token")
// and the off-switch marker ("mcp-disabled").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace mcp {

inline constexpr std::string_view kInvalidTokenText = "The saved MCP access token is invalid.";
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Whether `text` is a UUID in one of the accepted forms: 32 hex digits, the
// hyphenated 8-4-4-4-12 form, that form in braces, or that form behind a
// "urn:uuid:" prefix in any letter case. Hex digits of either case.
bool is_accepted_uuid_text(std::string_view text);

// A fresh version-4 UUID as 36 lower-case hyphenated characters.
std::string new_uuid_v4_text();

// Reads the token file and returns its trimmed text exactly as stored; when the
// file (or its directory) does not exist, creates the directory levels (0700)
// and the file exclusively (0600) holding a new UUID, and returns that; a
// failed creation leaves no file. Only a regular file is read, and only a
// small one (a longer one is invalid); a directory, FIFO or
// device in its place is an OS error. Errors that are not the OS's own carry
// code 0.
platform::Result<std::string> load_or_create_mcp_token(const std::filesystem::path& token_path);

// `token_path` with its last component replaced by "mcp-disabled".
std::filesystem::path marker_path_for(const std::filesystem::path& token_path);

// Whether the marker exists; a missing file or directory is "no".
platform::Result<bool> marker_exists(const std::filesystem::path& marker_path);

// Enabled: removes the marker (already gone counts as success). Disabled:
// creates the missing directory levels and the marker empty, truncating an
// existing one. nullopt on success.
std::optional<platform::OsError> write_mcp_preference(const std::filesystem::path& marker_path, bool enabled);

}  // namespace mcp
