#pragma once
// HTTPS downloads through libcurl: system trust store only, https only (also
// across redirects), bounded in time and size. Blocking; run off the UI thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/result.hpp"

namespace desktop::plugins::updater {

struct TransferLimits {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds total_timeout{60};
    std::chrono::seconds stall_timeout{60};  // below 1 byte/s this long: give up
    std::uint64_t max_bytes = 1u << 20;
};

struct TransferError {
    std::string message;
};

rt::Result<std::string, TransferError> fetch_text(const std::string& url, const TransferLimits& limits);

struct TransferProgress {
    // Once, before the first chunk (or at the end of an empty body).
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> chunk;
};

// Writes the body to `destination` (created 0600, replaced if present); a
// partial file is removed on failure.
rt::Result<void, TransferError> fetch_to_file(const std::string& url, const std::filesystem::path& destination,
                                              const TransferLimits& limits, const TransferProgress& progress);

}  // namespace desktop::plugins::updater
