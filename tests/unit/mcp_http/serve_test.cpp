// The serving task: graceful shutdown on cancellation, abandonment, the
// read and write deadlines and the connection cap, and the listener bound
// without address reuse.
#include <gtest/gtest.h>

#include <atomic>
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

TEST(Shutdown, IdleConnectionsCloseAndTheRequestInProgressIsFinished) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session();

    raw_http::Connection idle(endpoint.port);
    raw_http::Connection busy(endpoint.port);
    busy.send(
        request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}}),
                json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", "slow"}}}}.dump()));
    const auto call_id = endpoint.page->call_id(0);
    ASSERT_TRUE(call_id);

    endpoint.cancel.cancel();
    EXPECT_TRUE(idle.closed_by_server());
    EXPECT_FALSE(endpoint.task->is_finished());  // the call still waits at the page

    ASSERT_TRUE(endpoint.page->reply(*call_id, json{{"ok", true}, {"data", {{"done", true}}}}));
    auto answered = busy.read();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(json::parse(answered->body)["result"]["structuredContent"], (json{{"done", true}}));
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

mcp::HttpEndpointSettings short_read_deadline() {
    mcp::HttpEndpointSettings settings;
    settings.read_deadline = std::chrono::milliseconds(300);
    return settings;
}

TEST(ReadDeadline, ConnectionsWithoutAWholeRequestAreClosed) {
    Endpoint endpoint(short_read_deadline());
    const std::string id = endpoint.open_session();
    struct Case {
        const char* name;
        std::string sent;  // then nothing more
        bool answered;     // one whole answer comes first
    };
    const Case cases[] = {
        {"silent", "", false},
        {"part_of_a_header", "POST /mcp HTTP/1.1\r\nHost: 127.0.", false},
        {"part_of_a_refused_body", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:17845\r\nContent-Length: 100\r\n\r\n{",
         false},
        {"part_of_an_admitted_body",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:17845\r\nAuthorization: " + kAuthorization +
             "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
             "Mcp-Session-Id: " +
             id + "\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"",
         false},
        {"idle_keep_alive_after_an_answer", request("GET", "/", admitted()), true},
    };
    for (const auto& c : cases) {
        raw_http::Connection connection(endpoint.port);
        if (!c.sent.empty()) connection.send(c.sent);
        if (c.answered) {
            ASSERT_TRUE(connection.read()) << c.name;
        }
        EXPECT_TRUE(connection.closed_by_server()) << c.name;
    }
}

TEST(ReadDeadline, AHeaderSentAByteAtATimeDoesNotKeepTheConnection) {
    Endpoint endpoint(short_read_deadline());
    raw_http::Connection slow(endpoint.port);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const std::string header = "GET / HTTP/1.1\r\nX-Padding: " + std::string(100000, 'a');
        for (char byte : header) {
            if (stop || !slow.try_send(std::string(1, byte))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_TRUE(slow.closed_by_server());
    stop = true;
    sender.join();
}

TEST(ReadDeadline, AWaitingAnswerAndAnEventStreamOutliveIt) {
    mcp::HttpEndpointSettings settings = short_read_deadline();
    settings.keep_alive = std::chrono::milliseconds(50);
    Endpoint endpoint(settings);
    const std::string id = endpoint.open_session();

    raw_http::Connection busy(endpoint.port);
    busy.send(
        request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}}),
                json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", "slow"}}}}.dump()));
    const auto call_id = endpoint.page->call_id(0);
    ASSERT_TRUE(call_id);
    raw_http::Connection stream(endpoint.port);
    stream.send(request("GET", "/mcp", admitted({{"Accept", "text/event-stream"}, {"Mcp-Session-Id", id}})));
    ASSERT_TRUE(stream.read_head());

    // Opened after both: once it is closed, their deadline has passed too.
    raw_http::Connection witness(endpoint.port);
    ASSERT_TRUE(witness.closed_by_server());

    ASSERT_TRUE(endpoint.page->reply(*call_id, json{{"ok", true}, {"data", {{"late", true}}}}));
    auto answered = busy.read();
    ASSERT_TRUE(answered);
    EXPECT_EQ(json::parse(answered->body)["result"]["structuredContent"], (json{{"late", true}}));

    // Ending the session ends its stream properly, so the stream was still open.
    auto deleted = endpoint.exchange(request("DELETE", "/mcp", admitted({{"Mcp-Session-Id", id}})));
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    EXPECT_TRUE(stream.read_to_end());
}

TEST(ConnectionCap, TheOldestIdleConnectionMakesRoomForANewClient) {
    mcp::HttpEndpointSettings settings;
    settings.max_connections = 4;
    Endpoint endpoint(settings);
    std::vector<std::unique_ptr<raw_http::Connection>> idle;
    for (std::size_t i = 0; i < settings.max_connections; ++i) {
        idle.push_back(std::make_unique<raw_http::Connection>(endpoint.port));
    }
    auto served = endpoint.exchange(request("GET", "/", admitted()));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 404);
    EXPECT_TRUE(idle.front()->closed_by_server());
    EXPECT_FALSE(idle.back()->closed_by_server(std::chrono::milliseconds(0)));
}

// The client at the cap waits while the only connection is busy writing an
// answer nobody reads; once the write deadline closes that connection, it is
// served, and the stuck client has not received its whole answer.
TEST(WriteDeadline, AClientThatReadsNothingIsClosed) {
    mcp::HttpEndpointSettings settings;
    settings.max_connections = 1;
    settings.write_idle = std::chrono::milliseconds(300);
    Endpoint endpoint(settings);
    // The only connection: it opens its session and then stops reading.
    raw_http::Connection stuck(endpoint.port, 16 * 1024);
    stuck.send(request("POST", "/mcp", post_headers(), initialize_body()));
    auto init = stuck.read();
    ASSERT_TRUE(init);
    const std::string id = init->header("Mcp-Session-Id");
    const std::string blob(4 * 1024 * 1024, 'x');
    stuck.send(request("POST", "/mcp", post_headers({{"Mcp-Session-Id", id}}),
                       json{{"jsonrpc", "2.0"},
                            {"id", 3},
                            {"method", "tools/call"},
                            {"params", {{"name", "echo"}, {"arguments", {{"blob", blob}}}}}}
                           .dump()));
    ASSERT_TRUE(endpoint.page->wait_for_attempts(1));

    // Until then each new connection is closed at once.
    std::optional<raw_http::Response> served;
    for (int i = 0; i < 500 && !served; ++i) {
        raw_http::Connection next(endpoint.port);
        if (next.try_send(request("GET", "/", admitted()))) served = next.read();
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 404);
    EXPECT_FALSE(stuck.read()) << "the answer was written whole";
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
    boost::asio::ip::tcp::acceptor other(io);
    other.open(boost::asio::ip::tcp::v4());
    other.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    other.listen();
    EXPECT_FALSE(
        mcp::bind_http_listener(rt::shared_runtime().executor(), "127.0.0.1", other.local_endpoint().port()).ok());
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
