#pragma once
// The loopback HTTP door of the test and benchmark servers: the real router
// on 127.0.0.1:port (0: any free port), announced as "READY <port>" on
// standard output and served until standard input ends, each line read
// handed to `on_line`; then stopped as MCP control stops it.
#include <chrono>
#include <functional>
#include <iostream>
#include <string>

#include "mcp/http_endpoint.hpp"
#include "runtime/runtime.hpp"

namespace test_support {

// The servers' command line: --token T [--port P].
struct HttpDoorArgs {
    std::string token;
    unsigned short port;
};

inline HttpDoorArgs read_http_door_args(int argc, char** argv, unsigned short default_port) {
    HttpDoorArgs args{{}, default_port};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--token") args.token = value;
        if (key == "--port") args.port = static_cast<unsigned short>(std::stoi(value));
    }
    return args;
}

using HttpDoorLine = std::function<void(const std::string& line, const mcp::McpRouter& router)>;

inline int serve_http_door(editor::EditorBridgePtr bridge, const std::string& token, unsigned short port,
                           const HttpDoorLine& on_line = {}) {
    auto& runtime = rt::shared_runtime();
    auto listener = mcp::bind_http_listener(runtime.executor(), "127.0.0.1", port);
    if (!listener.ok()) {
        std::cerr << "bind failed: " << listener.error().text << "\n";
        return 2;
    }
    const auto bound = listener.value().local_endpoint().port();
    rt::CancellationToken cancel;
    auto router = mcp::build_mcp_router(std::move(bridge), token, cancel.child());
    auto task = runtime.spawn(mcp::serve_mcp_http(std::move(listener).value(), router, cancel));
    std::cout << "READY " << bound << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (on_line) on_line(line, *router);
    }
    cancel.cancel();
    if (!rt::block_on(task.join_for(std::chrono::seconds(2)))) task.abort();
    return 0;
}

}  // namespace test_support
