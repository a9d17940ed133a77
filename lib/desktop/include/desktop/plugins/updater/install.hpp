#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace desktop::plugins::updater {

// Replaces `target` with the content of `source` atomically: a temporary file
// in the target's directory is written, synced, made 0755 and renamed over it.
// nullopt on success; on failure the target is unchanged.
std::optional<std::string> install_executable(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace desktop::plugins::updater
