// The local MCP endpoint (the pipe door) with the real McpHandler and an
// instant page offering 76 tools. Prints "READY <socket path>" once it
// listens and serves until standard input closes.
//   kt_bench_pipe_server --token T
#include <iostream>
#include <string>

#include "instant_page.hpp"
#include "mcp_pipe/pipe_name.hpp"
#include "mcp_pipe/pipe_server.hpp"
#include "platform/local_socket.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
    std::string token;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--token") token = argv[i + 1];
    }
    if (token.empty()) {
        std::cerr << "usage: kt_bench_pipe_server --token T\n";
        return 2;
    }
    auto bridge = editor::new_editor_bridge_state();
    bench::InstantPage::register_with(bridge);
    rt::CancellationToken cancel;
    auto task = mcp_pipe::start_pipe_server(token, bridge, cancel);
    if (!task.ok()) {
        std::cerr << "listen failed: " << task.error().text << "\n";
        return 2;
    }
    auto path = platform::local_socket_path(mcp_pipe::pipe_name_for_token(token));
    std::cout << "READY " << path.value().string() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    cancel.cancel();
    if (!rt::block_on(task.value().join_for(std::chrono::seconds(2)))) task.value().abort();
    return 0;
}
