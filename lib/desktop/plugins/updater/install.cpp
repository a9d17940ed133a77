/*
 * Puts a copy of the downloaded file in the place of the target executable, with mode 0755, and
 * words a failure for the user.
 */
#include "desktop/plugins/updater/install.hpp"

#include "platform/private_file.hpp"

namespace desktop::plugins::updater {

std::optional<std::string> install_executable(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    if (auto failed = platform::replace_file_with_copy(source, target, 0755)) {
        return "The update could not be installed: " + failed->text;
    }
    return std::nullopt;
}

}  // namespace desktop::plugins::updater
