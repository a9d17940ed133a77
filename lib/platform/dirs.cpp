#include "platform/dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() {
    if (auto xdg = non_empty_env("XDG_DATA_HOME")) return std::filesystem::path(*xdg);
    if (auto home = non_empty_env("HOME")) return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

Result<std::filesystem::path> runtime_dir() {
    if (auto xdg = non_empty_env("XDG_RUNTIME_DIR")) return std::filesystem::path(*xdg);

    return ensure_private_dir("/tmp/kinetrope-runtime-" + std::to_string(::geteuid()));
}

Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir) {
    const uid_t uid = ::geteuid();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OsError::last();
    // Whether just made or found, only a private directory of ours will do: /tmp
    // is shared, and someone else may have planted the name first.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return OsError::last();
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return OsError::from_errno(EACCES);
    return dir;
}

}  // namespace platform
