/*
 * Creates, replaces, reads and removes files through system calls and reports failures as OsError
 * values. create_file_atomically and replace_through share one pattern: a temporary file beside
 * the target gets its content and mode, is synced and closed, and only then receives the final
 * name, by a link that refuses to replace or by a rename that replaces. write_all carries the
 * content for both, and also for OutputFile, which writes straight to its own path. Descriptors
 * belong to an Fd or an OutputFile, so early returns close them.
 */
#include "platform/private_file.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now so that a failing close is reported.
    std::optional<OsError> close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor does not close the number again: Linux frees
        // it even when close fails, and another thread may already have it.
        fd_ = -1;
        if (::close(fd) != 0) return OsError::last();
        return std::nullopt;
    }

private:
    int fd_;
};

std::optional<OsError> not_regular(mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    return OsError::from_errno(S_ISDIR(mode) ? EISDIR : EINVAL);
}

std::optional<OsError> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take less than it was given: if 3000 of 4096 bytes go out, the loop continues
        // with the remaining 1096.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return OsError::last();
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// Makes the names in `dir` survive a crash (after a link or a rename).
void sync_directory(const fs::path& dir) {
    // A bare file name has an empty parent path, which stands for the current directory.
    Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

// Puts `temp` at `path` unless something is there already.
int link_into_place(const fs::path& temp, const fs::path& path) {
    if (::link(temp.c_str(), path.c_str()) == 0) return 0;
    const int err = errno;
    // Only these errors suggest that linking is not supported here; others, EEXIST among them, are
    // the final answer.
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
    // File systems without hard links: a rename that refuses to replace.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    return errno;
}

}  // namespace

Result<std::string> read_small_regular_file(const fs::path& path, std::size_t max_bytes) {
    // Looked at before opening so that nothing but a regular file is ever
    // opened (a FIFO would wait for a writer, a device may act on open), and
    // again after, in case the path changed in between.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return OsError::last();
    if (auto refused = not_regular(before.st_mode)) return *refused;
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the path since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return OsError::last();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return OsError::last();
    if (auto refused = not_regular(opened.st_mode)) return *refused;

    // One byte of room beyond the limit tells a full file from one that is too long. With a limit
    // of 4096, a file of 4096 bytes passes, while a longer one fills all 4097 and gives EFBIG
    // without the rest being read.
    std::string content(max_bytes + 1, '\0');
    std::size_t size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(fd.get(), content.data() + size, content.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return OsError::last();
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    if (size > max_bytes) return OsError::from_errno(EFBIG);
    content.resize(size);
    return content;
}

std::optional<OsError> create_file_atomically(const fs::path& path, std::string_view content, unsigned mode) {
    const fs::path dir = path.parent_path();
    // The temporary file must be in the target's directory because neither link nor rename crosses
    // file systems. For "/d/key" the pattern is "/d/.key.XXXXXX"; mkostemp writes the real name
    // into `pattern`, so `temp` is taken from it afterwards.
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return OsError::last();
    const fs::path temp = pattern;
    // Runs on success too: a link leaves the file with two names, and only the temporary one is
    // removed here. After the rename fallback that name is already gone.
    struct RemoveTemp {
        const fs::path& temp;
        ~RemoveTemp() { ::unlink(temp.c_str()); }
    } remove_temp{temp};

    // mkostemp creates the file with mode 0600; fchmod sets the exact mode, which the umask does
    // not reduce.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return OsError::last();
    if (auto failed = write_all(fd.get(), content)) return failed;
    // Synced before the link, or a crash could leave the final name on a file whose content never
    // reached the disk.
    if (::fsync(fd.get()) != 0) return OsError::last();
    if (auto failed = fd.close()) return failed;
    if (const int err = link_into_place(temp, path)) return OsError::from_errno(err);
    // The new name itself survives a crash only once the directory is synced.
    sync_directory(dir);
    return std::nullopt;
}

std::optional<OsError> create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return std::nullopt;
    fs::path prefix;
    for (const auto& part : dir) {
        // For "/a/b" the prefixes are "/", "/a" and "/a/b". A level that exists gives EEXIST and
        // keeps its mode.
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return OsError::last();
    }
    return std::nullopt;
}

Result<bool> path_exists(const fs::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link whose target is missing counts as absent.
    if (::stat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    return OsError::last();
}

std::optional<OsError> write_empty_file(const fs::path& path) {
    // The mode applies only to a file created here; one that exists keeps its own. With
    // O_NONBLOCK, a FIFO without a reader fails at once instead of waiting.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) return OsError::last();
    return fd.close();
}

std::optional<OsError> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError::last();
    return std::nullopt;
}

namespace {

// Writes a temporary file beside `path` through `fill`, gives it `mode`,
// syncs it and renames it over `path`, then syncs the directory. On any
// failure the temporary file is removed and `path` is unchanged.
std::optional<OsError> replace_through(const fs::path& path, unsigned mode,
                                       const std::function<std::optional<OsError>(int fd)>& fill) {
    const fs::path dir = path.parent_path();
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return OsError::last();
    const fs::path temp = pattern;
    // Unlike in create_file_atomically, a successful rename uses up the temporary name, so nothing
    // is left to remove. The guard holds a reference and sees the value as it stands on leaving.
    bool placed = false;
    struct RemoveTemp {
        const fs::path& temp;
        const bool& placed;
        ~RemoveTemp() {
            if (!placed) ::unlink(temp.c_str());
        }
    } remove_temp{temp, placed};

    if (auto failed = fill(fd.get())) return failed;
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return OsError::last();
    if (::fsync(fd.get()) != 0) return OsError::last();
    if (auto failed = fd.close()) return failed;
    // Up to this step only the temporary file has been touched, so each earlier return leaves
    // `path` as it was.
    if (::rename(temp.c_str(), path.c_str()) != 0) return OsError::last();
    placed = true;
    sync_directory(dir);
    return std::nullopt;
}

}  // namespace

std::optional<OsError> replace_file_atomically(const fs::path& path, std::string_view content, unsigned mode) {
    return replace_through(path, mode, [content](int fd) { return write_all(fd, content); });
}

std::optional<OsError> replace_file_with_copy(const fs::path& source, const fs::path& path, unsigned mode) {
    // Opened before the temporary file is made, so a missing source leaves the target's directory
    // untouched. The open descriptor also keeps the old content readable when `source` and `path`
    // are the same file.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return OsError::last();
    return replace_through(path, mode, [&in](int fd) -> std::optional<OsError> {
        char buffer[1 << 16];
        while (true) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                return OsError::last();
            }
            if (n == 0) return std::nullopt;
            if (auto failed = write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return failed;
        }
    });
}

Result<fs::path> create_temp_dir(const fs::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp creates the directory with mode 0700 and replaces the six X's in `pattern` itself,
    // which then holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) return OsError::last();
    return fs::path(pattern);
}

Result<OutputFile> OutputFile::create(const fs::path& path, unsigned mode) {
    // O_NOFOLLOW covers the last path component only; a symbolic link there fails with ELOOP. The
    // mode is reduced by the umask and matters only when the file is created.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (fd < 0) return OsError::last();
    return OutputFile(fd);
}

// A moved-from object holds -1, which its destructor and close() skip.
OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<OsError> OutputFile::write(std::string_view bytes) { return write_all(fd_, bytes); }

std::optional<OsError> OutputFile::close() {
    // Cleared first, so a second close() does nothing and reports success, and the destructor has
    // nothing left to close.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return OsError::last();
    return std::nullopt;
}

}  // namespace platform
