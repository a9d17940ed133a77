#pragma once
// McpStatus: what the page's MCP dialog reads, and its fixed-order JSON.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

namespace mcp {

inline constexpr std::string_view kMcpUrl = "http://127.0.0.1:17845/mcp";
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

struct McpStatus {
    bool running = false;
    std::string url{kMcpUrl};
    std::optional<std::filesystem::path> command;
    std::optional<std::string> token;
    std::optional<std::string> error;

    friend bool operator==(const McpStatus&, const McpStatus&) = default;
};

// Compact {"running":..,"url":..,"command":..,"token":..,"error":..} with null
// for absent values. Fails (code 0) when the command path is not valid UTF-8.
platform::Result<std::string> encode_mcp_status(const McpStatus& status);

}  // namespace mcp
