#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::plugins::updater {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
};

// Accepts an optional leading "v"; build metadata is read and ignored.
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 by semantic-version precedence.
int compare_versions(const Version& a, const Version& b);

}  // namespace desktop::plugins::updater
