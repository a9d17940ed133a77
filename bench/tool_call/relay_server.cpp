// McpHandler over standard input and output with an instant page: every call
// message is answered at once through finish_pending_call, the way the page's
// command would, so a round trip measures the handler, the bridge and the
// line transport.
#include <memory>

#include "instant_page.hpp"
#include "mcp/handler.hpp"
#include "mcp_protocol/line_transport.hpp"
#include "runtime/runtime.hpp"

int main() {
    auto bridge = editor::new_editor_bridge_state();
    bench::InstantPage::register_with(bridge);
    auto handler = std::make_shared<mcp::McpHandler>(bridge);
    // The streams and the session on one worker, as the pipe endpoint runs a connection.
    auto worker = rt::shared_runtime().executor();
    auto end = rt::spawn(worker, mcp_protocol::run_line_session(mcp_protocol::make_stdio_byte_stream(worker), handler,
                                                                rt::CancellationToken()))
                   .wait()
                   .get();
    return end == mcp_protocol::LineSessionEnd::io_error ? 1 : 0;
}
