#pragma once
// Per-user directories.
#include <filesystem>
#include <optional>

#include "platform/os_error.hpp"

namespace platform {

// The roaming application-data folder: $XDG_DATA_HOME, else $HOME/.local/share.
// nullopt when neither variable is set (or both are empty).
std::optional<std::filesystem::path> roaming_data_dir();

// The per-user runtime directory for sockets and locks: $XDG_RUNTIME_DIR when set
// and not empty, else /tmp/kinetrope-runtime-<uid>, created 0700 on first use.
// An existing fallback directory is used only when it is a real directory (not a
// symbolic link) owned by this user with no access for group or others;
// otherwise the result is an EACCES error.
Result<std::filesystem::path> runtime_dir();

// Creates `dir` with mode 0700 if missing (its parent must exist), then accepts
// it only when it is a real directory owned by this user with no group or other
// access; EACCES otherwise. The check behind runtime_dir()'s fallback.
Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace platform
