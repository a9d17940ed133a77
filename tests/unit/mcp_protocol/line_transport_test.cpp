/*
 * Drives serve_line_session over a connected pair of local sockets, with a blocking client on one
 * end and the server on the shared runtime. A test calls start(), completes or breaks the
 * handshake, takes the result through started(), and then exchanges newline-terminated JSON. The
 * session lives only as long as the LineSessionStart that holds it, so tests keep that object in
 * scope while they talk. How a session ended is read from its wait() or from the failure field of
 * a start that did not succeed.
 */
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "mcp_protocol/line_transport.hpp"
#include "runtime/time.hpp"
#include "test_handler.hpp"

namespace {

using boost::asio::local::stream_protocol;
using mcp_protocol::Json;
using mcp_protocol::LineSessionEnd;
using mcp_protocol::LineSessionStart;
using test_support::TestHandler;

// The version is pasted in without escaping, so it must hold no quotes or backslashes.
std::string initialize_line(const std::string& version) {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + version +
           R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}
const std::string kInitialize = initialize_line("2025-11-25");
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

// A ping line of exactly `total` bytes, its "\n" included, padded inside params.
std::string ping_line_of(std::size_t total, int id) {
    // The padding fills whatever head and tail leave over. For total 200 and id 1, head is 57
    // bytes and tail is 4, which leaves 139 x's. A total smaller than head plus tail would wrap
    // around, because the subtraction is unsigned.
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
    const std::string tail = "\"}}\n";
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// The client end: plain blocking socket calls on a context of its own.
struct Client {
    // The socket is built from io, so io has to stay declared before it.
    boost::asio::io_context io;
    stream_protocol::socket socket{io};
    boost::asio::streambuf input;

    void send(const std::string& bytes) { boost::asio::write(socket, boost::asio::buffer(bytes)); }
    void send_line(const std::string& text) { send(text + "\n"); }

    // read_until may pull in more than one line. It returns the length up to and including the
    // first newline, and consuming just that many bytes keeps the rest in input for the next call.
    Json read_message() {
        std::size_t n = boost::asio::read_until(socket, input, '\n');
        std::string line(boost::asio::buffers_begin(input.data()), boost::asio::buffers_begin(input.data()) + n);
        input.consume(n);
        EXPECT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(line.find('\n'), std::string::npos);
        return Json::parse(line);
    }

    // A complete line still waiting makes read_until succeed and this return false. A true result
    // therefore also tells that no further whole line was sent.
    bool at_end_of_stream() {
        boost::system::error_code ec;
        boost::asio::read_until(socket, input, '\n', ec);
        return ec == boost::asio::error::eof;
    }

    // Closes the sending half only, so answers can still be read afterwards.
    void close_writing() { socket.shutdown(stream_protocol::socket::shutdown_send); }
};

// Holds both ends of the conversation. The test keeps handler and cancel, so it can watch the
// calls and stop the session from outside.
struct LineTransport : ::testing::Test {
    std::shared_ptr<TestHandler> handler = std::make_shared<TestHandler>();
    rt::CancellationToken cancel;
    Client client;
    rt::TaskHandle<LineSessionStart> starting;

    // Has to run before the client sends or reads, since connect_pair is what opens its socket.
    // The server socket belongs to the shared runtime, so the client's blocking calls do not hold
    // up the server.
    void start(mcp_protocol::LineSessionOptions options = {}) {
        stream_protocol::socket server(rt::shared_runtime().executor());
        boost::asio::local::connect_pair(client.socket, server);
        starting = rt::spawn(mcp_protocol::serve_line_session(mcp_protocol::make_byte_stream(std::move(server)),
                                                              handler, cancel, options));
    }

    // Blocks until the initialisation has succeeded or failed. Keep the returned value: destroying
    // it ends a running session.
    LineSessionStart started() { return starting.wait().get(); }

    // Sends both handshake messages but does not wait for the session to start; started() does
    // that.
    void handshake(const std::string& version = "2025-11-25") {
        client.send_line(initialize_line(version));
        EXPECT_EQ(client.read_message()["result"]["protocolVersion"], version);
        client.send_line(kInitialized);
    }

    // Sends `calls` echo calls whose answers carry `size` bytes each, reads
    // nothing, and gives how the session ended (nullopt: it did not end).
    std::optional<LineSessionEnd> end_of_a_session_nobody_reads(mcp_protocol::LineSessionOptions options, int calls,
                                                                std::size_t size) {
        start(options);
        handshake();
        LineSessionStart start = started();
        EXPECT_TRUE(start.session.has_value());
        // ASSERT macros cannot be used in a function that returns a value, so the check above is
        // followed by an explicit return.
        if (!start.session) return std::nullopt;
        const std::string text(size, 'q');
        // The session may end before all of them are sent.
        boost::system::error_code ec;
        for (int id = 1; id <= calls && !ec; ++id) {
            const std::string line = Json{{"jsonrpc", "2.0"},
                                          {"id", id},
                                          {"method", "tools/call"},
                                          {"params", {{"name", "echo"}, {"arguments", {{"text", text}}}}}}
                                         .dump() +
                                     "\n";
            // The error_code overload turns a connection closed by the server into the end of the
            // loop instead of an exception.
            boost::asio::write(client.socket, boost::asio::buffer(line), ec);
        }
        // The 20 seconds bound the test: a session that stays up gives nullopt and a failed
        // comparison, not a hang.
        return rt::block_on(rt::timeout(std::chrono::seconds(20), start.session->wait()));
    }
};

TEST_F(LineTransport, LegacyHandshakeStartsTheSessionWhichEndsWithTheStream) {
    start();
    // Ends the first line in "\r\n" to show that the carriage return is accepted along with the
    // newline.
    client.send(kInitialize + "\r\n");
    Json answer = client.read_message();
    EXPECT_EQ(answer["id"], 0);
    EXPECT_EQ(answer["result"]["serverInfo"]["name"], "test-server");
    EXPECT_FALSE(starting.is_finished()) << "the handshake is not over before notifications/initialized";
    client.send_line(kInitialized);
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());

    client.send("\n\r\n\n");  // empty lines are skipped
    client.send_line(R"({"jsonrpc":"2.0","id":"t","method":"tools/list"})");
    EXPECT_EQ(client.read_message()["result"]["tools"][0]["name"], "echo");
    // The id of unparsable text cannot be known, so the answer carries a null one.
    client.send_line("this is not json");
    Json parse_error = client.read_message();
    EXPECT_EQ(parse_error["error"]["code"], -32700);
    EXPECT_TRUE(parse_error["id"].is_null());
    client.send_line(ping(5));
    EXPECT_EQ(client.read_message()["id"], 5) << "a bad line does not end the session";

    // The client stops sending but keeps its receiving side open, which lets it see the server
    // close in turn.
    client.close_writing();
    EXPECT_EQ(rt::block_on(start.session->wait()), LineSessionEnd::end_of_stream);
    EXPECT_TRUE(client.at_end_of_stream()) << "the server closed its side";
}

// The discover request alone completes the start: no notifications/initialized is sent before
// started() returns.
TEST_F(LineTransport, AModernFirstRequestCountsAsTheInitialisation) {
    start();
    client.send_line(
        R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
    EXPECT_EQ(client.read_message()["result"]["supportedVersions"], Json::array({"2026-07-28"}));
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());
}

TEST_F(LineTransport, InitialisationFailsAtEndOfStream) {
    start();
    client.send_line(ping(1));  // served, but no initialisation
    EXPECT_EQ(client.read_message()["id"], 1);
    client.close_writing();
    LineSessionStart start = started();
    EXPECT_FALSE(start.session.has_value());
    EXPECT_EQ(start.failure, LineSessionEnd::end_of_stream);
}

// Nothing has been sent yet, so the token is the only thing that can end the wait for a first
// message.
TEST_F(LineTransport, CancellingDuringInitialisationAbandonsIt) {
    start();
    cancel.cancel();
    LineSessionStart start = started();
    EXPECT_FALSE(start.session.has_value());
    EXPECT_EQ(start.failure, LineSessionEnd::cancelled);
    EXPECT_TRUE(client.at_end_of_stream());
}

TEST_F(LineTransport, LinesOverTheLimitAreSkippedToTheirNewline) {
    // The initialize line takes 147 bytes with its newline, so it passes under 200.
    constexpr std::size_t kLimit = 200;  // room for the handshake
    start({.max_line_bytes = kLimit});
    handshake();
    LineSessionStart start = started();  // released: the session ends
    ASSERT_TRUE(start.session.has_value());
    struct Case {
        std::string bytes;
        bool served;
    };
    // The "\r" of "\r\n" counts towards the limit too.
    auto crlf = [](std::string line) { return line.insert(line.size() - 1, "\r"); };
    // With a limit of 200, a line of 200 bytes is served and one of 201 is not. The added "\r"
    // turns 200 into 201, which is skipped, and 199 into 200, which is served.
    const std::vector<Case> cases = {
        {ping_line_of(kLimit, 1), true},        {ping_line_of(kLimit + 1, 2), false},
        {crlf(ping_line_of(kLimit, 3)), false}, {crlf(ping_line_of(kLimit - 1, 4)), true},
        {ping_line_of(5 * kLimit, 5), false},
    };
    for (const auto& c : cases) client.send(c.bytes);
    // An over-long line delivered in pieces is skipped as a whole.
    const std::string long_line = ping_line_of(3 * kLimit, 6);
    // The 600 bytes go out as 85 pieces of 7 and a last one of 5, so the server has to remember
    // that it is skipping until the newline arrives.
    for (std::size_t at = 0; at < long_line.size(); at += 7) client.send(long_line.substr(at, 7));
    client.send_line(ping(7));
    // Reading 1, 4 and 7 back to back shows that skipped lines get no answer at all, not even an
    // error.
    EXPECT_EQ(client.read_message()["id"], 1);
    EXPECT_EQ(client.read_message()["id"], 4);
    EXPECT_EQ(client.read_message()["id"], 7);
}

TEST_F(LineTransport, TheRealLimitCountsTheNewline) {
    start();
    handshake();
    LineSessionStart start = started();  // released: the session ends
    ASSERT_TRUE(start.session.has_value());
    // The same boundary at the default limit: exactly kMaxLineBytes is served, one byte more is
    // skipped.
    client.send(ping_line_of(mcp_protocol::kMaxLineBytes, 1));
    client.send(ping_line_of(mcp_protocol::kMaxLineBytes + 1, 2));
    client.send_line(ping(3));
    EXPECT_EQ(client.read_message()["id"], 1);
    EXPECT_EQ(client.read_message()["id"], 3);
}

// Sends 40 calls before reading anything, so large answers can be under way together. Bytes of two
// answers mixed on the wire would break the parse in read_message.
TEST_F(LineTransport, ConcurrentAnswersArriveAsWholeLines) {
    start();
    handshake();
    LineSessionStart start = started();  // released: the session ends
    ASSERT_TRUE(start.session.has_value());
    const std::string big(64 * 1024, 'z');
    constexpr int kCalls = 40;
    for (int id = 1; id <= kCalls; ++id) {
        Json call = {{"jsonrpc", "2.0"},
                     {"id", id},
                     {"method", "tools/call"},
                     {"params", {{"name", "echo"}, {"arguments", {{"text", big}, {"n", id}}}}}};
        client.send_line(call.dump());
    }
    std::set<int> seen;
    for (int i = 0; i < kCalls; ++i) {
        Json answer = client.read_message();
        const int id = answer["id"];
        // Answers may come in any order, so each is matched by its own id: the echoed arguments
        // must hold the n that was sent with that id.
        EXPECT_EQ(Json::parse(answer["result"]["content"][0]["text"].get<std::string>())["n"], id);
        seen.insert(id);
    }
    // A set drops duplicates, so 40 entries mean that each call was answered exactly once.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(LineTransport, CancelledRequestsGetNoAnswerAndTheEndDropsTheRest) {
    start();
    handshake();
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());

    // The waiter is armed before the call is sent, so the handler's signal cannot slip past
    // between the two. Waiting on it makes sure the call is running when the cancellation arrives.
    auto waiter = handler->call_started.arm();
    client.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait"}})");
    rt::block_on(waiter.wait());
    client.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    client.send_line(ping(2));
    // The ping answer comes next in the stream, so nothing was written for the cancelled request
    // 1.
    EXPECT_EQ(client.read_message()["id"], 2);

    auto second = handler->call_started.arm();
    client.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"wait"}})");
    rt::block_on(second.wait());
    // This time the session's own token is cancelled while request 3 is running, with no
    // notification naming it.
    cancel.cancel();
    EXPECT_EQ(rt::block_on(start.session->wait()), LineSessionEnd::cancelled);
    EXPECT_EQ(handler->cancelled_calls, 2) << "the session's end cancelled the running call";
    EXPECT_TRUE(client.at_end_of_stream()) << "neither call was answered";
}

TEST_F(LineTransport, AFailedWriteEndsTheSession) {
    start();
    handshake();
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());
    // The client can still send after this, so the ping reaches the server and it is the writing
    // of the answer that fails.
    client.socket.shutdown(stream_protocol::socket::shutdown_receive);
    client.send_line(ping(1));
    EXPECT_EQ(rt::block_on(start.session->wait()), LineSessionEnd::io_error);
}

TEST_F(LineTransport, BatchesAreAnsweredIn2025_03_26Conversations) {
    start();
    handshake("2025-03-26");
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());
    const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
    // Three messages go in and two answers come out, because the notification in the middle gets
    // no entry in the array.
    client.send_line(
        "[" + ping(1) + "," + progress + "," +
        R"({"jsonrpc":"2.0","id":"t","method":"tools/call","params":{"name":"echo","arguments":{"a":1}}}])");
    Json answers = client.read_message();
    ASSERT_TRUE(answers.is_array()) << answers;
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1]["id"], "t");
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], R"({"a":1})");

    client.send_line("[" + progress + "]");  // nothing is due for it
    client.send_line("[]");
    // An empty batch gets a single error object, not an array. Finding it here also shows that the
    // batch holding just a notification produced no line.
    Json empty = client.read_message();
    EXPECT_EQ(empty["error"]["code"], -32600) << empty;
    client.send_line(ping(2));
    EXPECT_EQ(client.read_message()["id"], 2);
}

TEST_F(LineTransport, BatchesAreRefusedInLaterRevisions) {
    start();
    handshake("2025-06-18");
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());
    // The ping inside is valid by itself, so it is the array form that is refused, with one error
    // and a null id.
    client.send_line("[" + ping(1) + "]");
    Json refused = client.read_message();
    EXPECT_EQ(refused["error"]["code"], -32600) << refused;
    EXPECT_TRUE(refused["id"].is_null());
}

TEST_F(LineTransport, BatchesAreRefusedInTheModernRevision) {
    start();
    client.send_line(
        R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})");
    // Takes the discover answer out of the stream, so that the next read gets the reply to the
    // batch.
    client.read_message();
    LineSessionStart start = started();
    ASSERT_TRUE(start.session.has_value());
    client.send_line("[" + ping(2) + "]");
    EXPECT_EQ(client.read_message()["error"]["code"], -32600);
}

TEST_F(LineTransport, AnswersPilingUpPastTheCapEndTheSession) {
    // 100 answers of 64 KiB come to about 6.25 MiB, far more than the 256 KiB allowed to queue,
    // even after the socket has taken its share.
    EXPECT_EQ(end_of_a_session_nobody_reads({.max_queued_bytes = 256 * 1024}, 100, 64 * 1024),
              LineSessionEnd::slow_reader);
}

TEST_F(LineTransport, AnAnswerNobodyTakesWithinTheWriteDeadlineEndsTheSession) {
    // A single 8 MiB answer is enough here, since what counts is the time nobody takes its bytes.
    // The 200 ms deadline falls well inside the helper's 20 seconds.
    EXPECT_EQ(end_of_a_session_nobody_reads({.write_idle = std::chrono::milliseconds(200)}, 1, 8 * 1024 * 1024),
              LineSessionEnd::slow_reader);
}

TEST_F(LineTransport, ReleasingTheRunningSessionEndsIt) {
    start();
    handshake();
    {
        // start is destroyed at the end of this block. The token is not cancelled and the client
        // is still connected, so the end of stream seen below comes from that release alone.
        LineSessionStart start = started();
        ASSERT_TRUE(start.session.has_value());
    }
    EXPECT_TRUE(client.at_end_of_stream());
}

}  // namespace
