#pragma once
// The `--mcp-stdio` mode: relays standard input and output to the running
// desktop instance's local MCP endpoint, starting the desktop app once if none
// offers it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/os_error.hpp"

namespace mcp_pipe {

inline constexpr std::string_view kNoDataDirText = "Cannot locate the desktop data directory.";
inline constexpr std::string_view kDisabledText = "MCP is disabled in Kinetrope Desktop.";
inline constexpr std::string_view kTimedOutText = "Could not connect to Kinetrope Desktop.";
inline constexpr std::string_view kWriteZeroText = "write zero byte into writer";

enum class ProxyErrorKind {
    not_found,          // no data directory
    permission_denied,  // the off-switch marker exists
    timed_out,          // no endpoint before the deadline
    write_zero,         // a destination accepted no bytes
    os,                 // an operating-system error, handed on as it came
};

struct ProxyError {
    ProxyErrorKind kind;
    std::string text;  // what follows "Kinetrope MCP: "
    int os_code = 0;   // the errno for kind os
};

// The data directory: $KINETROPE_DESKTOP_DATA_DIR unchanged when set (even
// empty), else the roaming data folder joined with "com.kinetrope.desktop".
struct DataDirOutcome {
    std::optional<std::filesystem::path> dir;
    std::optional<ProxyError> error;  // set when dir is not
};
DataDirOutcome desktop_data_dir();

// Timing and launch of one proxy run. Production uses the defaults only; tests
// shorten the waits and point the launch at a stand-in.
struct ProxySettings {
    std::chrono::milliseconds deadline{10'000};
    std::chrono::milliseconds retry_interval{100};
    // The program started when no endpoint is found; empty: the running executable.
    std::optional<std::filesystem::path> launch_program;
};

// The whole run; nullopt on success (one side reached its end).
boost::asio::awaitable<std::optional<ProxyError>> run_stdio_proxy(ProxySettings settings = {});

// Entry for `--mcp-stdio`: runs the proxy to its end on the shared run time.
// 0 on success; on failure writes "Kinetrope MCP: " + text + "\n" to standard
// error and returns 1.
int run_stdio_mode(const ProxySettings& settings = {});

}  // namespace mcp_pipe
