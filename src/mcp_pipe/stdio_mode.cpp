#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp_pipe/stdio_proxy.hpp"

namespace mcp_pipe {

int run_stdio_mode(const ProxySettings& settings) {
    // A copy into a closed pipe must fail as a value, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<ProxyError> error;
    try {
        // A byte relay needs no pool: the whole run is one io_context on this
        // thread, so a message crosses the process without a thread hop.
        boost::asio::io_context io(1);
        std::exception_ptr fault;
        boost::asio::co_spawn(io, run_stdio_proxy(settings),
                              [&](std::exception_ptr failure, std::optional<ProxyError> result) {
                                  fault = failure;
                                  error = std::move(result);
                              });
        io.run();
        if (fault) std::rethrow_exception(fault);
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
