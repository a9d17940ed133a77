// Runs the --mcp-stdio mode with test timings: KT_PROXY_DEADLINE_MS,
// KT_PROXY_RETRY_MS, and KT_PROXY_LAUNCH naming the program started in place
// of the desktop app.
#include <cstdlib>
#include <string>

#include "mcp_pipe/stdio_proxy.hpp"

int main() {
    mcp_pipe::ProxySettings settings;
    if (const char* v = std::getenv("KT_PROXY_DEADLINE_MS"))
        settings.deadline = std::chrono::milliseconds(std::stoll(v));
    if (const char* v = std::getenv("KT_PROXY_RETRY_MS"))
        settings.retry_interval = std::chrono::milliseconds(std::stoll(v));
    if (const char* v = std::getenv("KT_PROXY_LAUNCH")) settings.launch_program = std::filesystem::path(v);
    return mcp_pipe::run_stdio_mode(settings);
}
