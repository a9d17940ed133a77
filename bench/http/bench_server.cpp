// The loopback endpoint with the real McpHandler and an instant page offering
// 76 tools. Prints "READY <port>" and serves until stdin closes.
//   kt_bench_http_server --token T [--port P]
#include <iostream>
#include <string>

#include "http_door.hpp"
#include "mcp/http_endpoint.hpp"
#include "runtime/runtime.hpp"
#include "instant_page.hpp"

int main(int argc, char** argv) {
    const auto [token, port] = test_support::read_http_door_args(argc, argv, 17845);
    auto bridge = editor::new_editor_bridge_state();
    bench::InstantPage::register_with(bridge);

    return test_support::serve_http_door(
        bridge, token, port, [](const std::string& line, const mcp::McpRouter& router) {
            if (line == "sessions") std::cout << "SESSIONS " << mcp::mcp_session_count(router) << std::endl;
        });
}
