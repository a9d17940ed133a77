#pragma once
// Files written so that a failure leaves nothing half done: small private
// files of the user's data directory (secrets, markers), read without
// trusting what stands at the path; files replaced in one step; and a file
// written as its content arrives.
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

// Puts `content` at `path` with `mode` in one step, replacing what is there:
// a temporary file in the same directory is written, synced and renamed over
// `path`, and the directory is synced. On failure `path` is unchanged.
std::optional<OsError> replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                               unsigned mode);

// The same with the content of the file at `source`, read a block at a time.
std::optional<OsError> replace_file_with_copy(const std::filesystem::path& source, const std::filesystem::path& path,
                                              unsigned mode);

// A new directory `parent`/`prefix` + six characters making it unique, mode 0700.
Result<std::filesystem::path> create_temp_dir(const std::filesystem::path& parent, std::string_view prefix);

// A file written as its content arrives: created (or truncated) with `mode`,
// never through a symbolic link; closed when destroyed.
class OutputFile {
public:
    static Result<OutputFile> create(const std::filesystem::path& path, unsigned mode);
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    std::optional<OsError> write(std::string_view bytes);
    // Closes now, so that a failing close is reported.
    std::optional<OsError> close();

private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
