#include <csignal>
#include <cstdio>
#include <string>

#include "mcp_pipe/stdio_proxy.hpp"
#include "runtime/runtime.hpp"

namespace mcp_pipe {

int run_stdio_mode(const ProxySettings& settings) {
    // A copy into a closed pipe must fail as a value, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<ProxyError> error;
    try {
        error = rt::block_on(run_stdio_proxy(settings));
    } catch (const std::exception& fault) {
        error = ProxyError{ProxyErrorKind::os, fault.what(), 0};
    }
    if (!error) return 0;
    const std::string line = "Kinetrope MCP: " + error->text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace mcp_pipe
