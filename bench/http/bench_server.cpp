// The loopback endpoint with the real McpHandler and an instant page offering
// 76 tools. Prints "READY <port>" and serves until stdin closes.
//   kt_bench_http_server --token T [--port P]
#include <iostream>
#include <string>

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

    auto& runtime = rt::shared_runtime();
    auto listener = mcp::bind_http_listener(runtime.executor(), "127.0.0.1", port);
    if (!listener.ok()) {
        std::cerr << "bind failed: " << listener.error().text << "\n";
        return 2;
    }
    rt::CancellationToken cancel;
    auto router = mcp::build_mcp_router(bridge, token, cancel.child());
    auto task = runtime.spawn(mcp::serve_mcp_http(std::move(listener).value(), router, cancel));
    std::cout << "READY " << port << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "sessions") std::cout << "SESSIONS " << mcp::mcp_session_count(*router) << std::endl;
    }
    cancel.cancel();
    if (!rt::block_on(task.join_for(std::chrono::seconds(2)))) task.abort();
    return 0;
}
