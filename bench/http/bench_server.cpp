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
    std::string token;
    unsigned short port = 17845;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--token") token = argv[i + 1];
        if (key == "--port") port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    }
    auto bridge = editor::new_editor_bridge_state();
    bench::InstantPage::register_with(bridge);

    return test_support::serve_http_door(bridge, token, port, [](const std::string& line, const mcp::McpRouter& router) {
        if (line == "sessions") std::cout << "SESSIONS " << mcp::mcp_session_count(router) << std::endl;
    });
}
