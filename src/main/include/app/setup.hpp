#pragma once
// The setup step: the main window, remote debugging, the desktop data
// directory, the MCP state and its start-up.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/app_handle.hpp"
#include "platform/text.hpp"
#include "runtime/result.hpp"

namespace app {

inline constexpr const char* kDebugPortVariable = "KINETROPE_DESKTOP_DEBUG_PORT";
inline constexpr const char* kDataDirVariable = "KINETROPE_DESKTOP_DATA_DIR";
inline constexpr const char* kIdentifier = "com.kinetrope.desktop";
inline constexpr const char* kTokenFileName = "mcp-token";

// Reads one environment variable: nullopt when absent; the raw bytes otherwise.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader process_env();

// The remote-debugging browser arguments for a debug-port value: only when the
// value is present, valid UTF-8 and not empty; the value goes in unchanged.
std::optional<std::string> remote_debugging_args(const std::optional<std::string>& port);

// The desktop data directory: KINETROPE_DESKTOP_DATA_DIR unchanged when set
// (also empty), else $XDG_DATA_HOME (or $HOME/.local/share) joined with the
// identifier; an error text when none of them is there.
using DataDirResult = rt::Result<std::filesystem::path, std::string>;
DataDirResult desktop_data_dir(const EnvReader& env);

std::filesystem::path token_path(const std::filesystem::path& data_dir);

// Builds the main window from the first configured window. Fault (no window):
// ends the process with "desktop.html window is configured".
std::optional<std::string> create_main_window(desktop::AppHandle& app, const EnvReader& env);

// The framework's setup hook.
std::optional<std::string> setup_app(desktop::AppHandle& app);

using platform::is_valid_utf8;

}  // namespace app
