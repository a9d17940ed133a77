// Both MCP doors of the app in one process, over the real router, transports
// and McpHandler, with the benchmark's instant page: the loopback HTTP endpoint
// and the per-user socket named after the token (in $XDG_RUNTIME_DIR). Prints
// "READY <http port> <socket path>" and serves until standard input closes.
//   kt_bench_soak_server --token T [--port P]     (P 0: any free port)
#include <iostream>
#include <string>

#include "instant_page.hpp"
#include "http_door.hpp"
#include "mcp/http_endpoint.hpp"
#include "mcp_pipe/pipe_name.hpp"
#include "mcp_pipe/pipe_server.hpp"
#include "platform/local_socket.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
    const auto [token, port] = test_support::read_http_door_args(argc, argv, 0);
    auto bridge = editor::new_editor_bridge_state();
    bench::InstantPage::register_with(bridge);

    auto& runtime = rt::shared_runtime();
    auto listener = mcp::bind_http_listener(runtime.executor(), "127.0.0.1", port);
    if (!listener.ok()) {
        std::cerr << "bind failed: " << listener.error().text << "\n";
        return 2;
    }
    const unsigned short bound = listener.value().local_endpoint().port();
    rt::CancellationToken cancel;
    auto router = mcp::build_mcp_router(bridge, token, cancel.child());
    auto http = runtime.spawn(mcp::serve_mcp_http(std::move(listener).value(), router, cancel));
    auto pipe = mcp_pipe::start_pipe_server(token, bridge, cancel.child());
    const auto path = platform::local_socket_path(mcp_pipe::pipe_name_for_token(token));
    if (!pipe.ok() || !path.ok()) {
        std::cerr << "socket failed: " << (pipe.ok() ? path.error().text : pipe.error().text) << "\n";
        return 2;
    }
    std::cout << "READY " << bound << " " << path.value().string() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "sessions") std::cout << "SESSIONS " << mcp::mcp_session_count(*router) << std::endl;
    }
    cancel.cancel();
    if (!rt::block_on(http.join_for(std::chrono::seconds(2)))) http.abort();
    auto socket_task = std::move(pipe).value();
    if (!rt::block_on(socket_task.join_for(std::chrono::seconds(2)))) socket_task.abort();
    return 0;
}
