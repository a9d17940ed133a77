// The serving task: graceful shutdown on cancellation, abandonment, and the
// listener bound without address reuse.
#include <gtest/gtest.h>

#include <thread>

#include "endpoint_fixture.hpp"

namespace {

using namespace endpoint_test;
using nlohmann::json;

// A refused connect ends up in ec instead of throwing, so callers can poll with this.
bool can_connect(unsigned short port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::beast::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// Holds two connections open across the cancellation, one without a request and one whose call is
// stuck at the page, to show that only the second delays the end of the task.
TEST(Shutdown, IdleConnectionsCloseAndTheRequestInProgressIsFinished) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();

    raw_http::Connection idle(endpoint.port);
    raw_http::Connection busy(endpoint.port);
    busy.send(request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}}),
                      json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", "slow"}}}}
                          .dump()));
    // Having the id of the first call proves that the request has reached the page before the
    // token is cancelled.
    const auto call_id = endpoint.page->call_id(0);
    ASSERT_TRUE(call_id);

    endpoint.cancel.cancel();
    // This waits for the close, so by the next line the server has already acted on the
    // cancellation.
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_FALSE(endpoint.task->is_finished());  // the call still waits at the page

    ASSERT_TRUE(endpoint.page->reply(*call_id, json{{"ok", true}, {"data", {{"done", true}}}}));
    auto answered = busy.read();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["result"]["structuredContent"], (json{{"done", true}}));
    // The connection is closed after its answer although HTTP/1.1 would keep it alive.
    EXPECT_TRUE(busy.closed_by_server());

    EXPECT_TRUE(endpoint.stop());  // ended by itself, no abort needed
    EXPECT_FALSE(can_connect(endpoint.port));
}

TEST(Shutdown, AbortingTheTaskClosesListenerAndConnections) {
    Endpoint endpoint;
    raw_http::Connection open(endpoint.port);
    open.send(request("GET", "/", admitted()));
    ASSERT_TRUE(open.read());

    endpoint.task->abort();
    rt::block_on(endpoint.task->join());
    EXPECT_TRUE(open.closed_by_server());
    bool refused = false;
    // The port is polled rather than checked once: at most 200 tries with 10 ms between them,
    // about two seconds.
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = !can_connect(endpoint.port);
        if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
    // The task was joined above, so the handle is dropped to keep the destructor's stop from
    // joining it again.
    endpoint.task.reset();
}

TEST(Listener, APortAnotherSocketListensOnFailsTheBind) {
    auto listener = mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", 0);
    ASSERT_TRUE(listener.ok());
    const auto port = listener.value().local_endpoint().port();
    auto second = mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", port);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EADDRINUSE);
    EXPECT_NE(second.error().text.find("(os error 98)"), std::string::npos) << second.error().text;

    // Also a listener of another kind (here one without address reuse).
    boost::asio::io_context io;
    // Opened step by step, because the acceptor constructor that takes an endpoint turns address
    // reuse on by default.
    boost::asio::ip::tcp::acceptor other(io);
    other.open(boost::asio::ip::tcp::v4());
    other.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    other.listen();
    EXPECT_FALSE(mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", other.local_endpoint().port()).ok());
}

TEST(Listener, ConnectionsOfAnEarlierRunDoNotHoldThePort) {
    unsigned short port = 0;
    {
        // The inner scope ends this endpoint, and with it the first listener, before the port is
        // bound again.
        Endpoint first;
        port = first.port;
        // The server closes first, so its side of the connection stays in TIME_WAIT.
        raw_http::Connection c(port);
        // In HTTP/1.0 a connection is not kept alive unless the client asks for it, so the server
        // closes after this answer.
        c.send(request("GET", "/", admitted(), "", "HTTP/1.0"));
        ASSERT_TRUE(c.read());
        EXPECT_TRUE(c.closed_by_server());
    }
    auto again = mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", port);
    EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error().text);
}

}  // namespace
