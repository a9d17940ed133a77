/*
 * Installs a file by copying it to a temporary neighbour of the target, flushing it and renaming
 * it into place. The target's name thus refers to the complete old file or the complete new one,
 * and a failure up to the rename leaves the old one alone.
 */
#include "desktop/plugins/updater/install.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop::plugins::updater {

namespace {

std::string failure(int err) {
    return "The update could not be installed: " + std::string(std::strerror(err)) + " (os error " +
           std::to_string(err) + ")";
}

}  // namespace

std::optional<std::string> install_executable(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return failure(errno);
    // A bare file name has an empty parent, hence ".". The temporary file must share the target's
    // directory because rename() can't cross file systems.
    const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string tmpl = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int out = mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        close(in);
        return failure(err);
    }
    // The caller's errno is passed by value before the clean-up calls can change it.
    auto fail = [&](int err) {
        close(in);
        close(out);
        unlink(tmpl.c_str());
        return failure(err);
    };
    char buf[1 << 16];
    while (true) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(errno);
            done += w;
        }
    }
    // mkostemp creates the file with mode 0600. The fsync must precede the rename, or a crash
    // could leave the target's name on unwritten data.
    if (fchmod(out, 0755) != 0 || fsync(out) != 0) return fail(errno);
    close(in);
    if (close(out) != 0) {
        // Doesn't use fail(), which would close both descriptors again.
        const int err = errno;
        unlink(tmpl.c_str());
        return failure(err);
    }
    if (rename(tmpl.c_str(), target.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return failure(err);
    }
    // Make the rename itself durable.
    if (const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        fsync(d);
        close(d);
    }
    return std::nullopt;
}

}  // namespace desktop::plugins::updater
