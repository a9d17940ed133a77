#pragma once
// Small private files of the user's data directory (secrets, markers): read
// without trusting what stands at the path, and created so that a failed
// write leaves nothing behind.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace platform {

// What a small private file may hold: a secret or a setting, never a document.
inline constexpr std::size_t kSmallFileMaxBytes = 4096;

// The whole content of the regular file at `path` (symbolic links followed),
// read without blocking and without reading more than `max_bytes`.
// Errors: the open's errno (ENOENT, EACCES, ...); EISDIR for a directory;
// EINVAL for anything else that is not a regular file (FIFO, device, socket);
// EFBIG for a file longer than `max_bytes`.
Result<std::string> read_small_regular_file(const std::filesystem::path& path,
                                            std::size_t max_bytes = kSmallFileMaxBytes);

// Creates `path` holding exactly `content` with `mode`, or fails and leaves no
// file there: the content goes to a temporary file in the same directory, is
// synced, and is then linked into place. EEXIST when `path` exists (also when
// it appeared meanwhile); it is never replaced.
std::optional<OsError> create_file_atomically(const std::filesystem::path& path, std::string_view content,
                                              unsigned mode);

// `dir` and every missing parent, each level it creates with mode 0700.
std::optional<OsError> create_private_dirs(const std::filesystem::path& dir);

// Whether something exists at `path`; a missing file or directory is false.
Result<bool> path_exists(const std::filesystem::path& path);

// Creates `path` empty with mode 0600, truncating a file that is there.
std::optional<OsError> write_empty_file(const std::filesystem::path& path);

// Removes `path`; a file that is not there counts as removed.
std::optional<OsError> remove_file(const std::filesystem::path& path);

}  // namespace platform
