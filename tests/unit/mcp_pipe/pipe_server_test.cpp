/*
 * Runs the pipe server over a real Unix socket in a temporary directory and talks to it through
 * blocking LineClient connections. The fixture registers one scripted page on a bridge, start()
 * serves that bridge under the token's name, and a tools/call then travels from socket to page and
 * back as an echo. Cancelling the shared token is how a test or TearDown ends the server. The
 * tests cover concurrent sessions, a name already taken, shutdown, abrupt hang-ups, descriptor
 * shortage and the line length limit.
 */
#include "mcp_pipe/pipe_server.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_exhaustion.hpp"
#include "line_client.hpp"
#include "mcp_pipe/pipe_name.hpp"
#include "platform/local_socket.hpp"
#include "runtime/runtime.hpp"
#include "scoped_env.hpp"
#include "scripted_page.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* kTools = R"([
  {"name": "echo", "description": "Answers its input.", "inputSchema": {"type": "object"}}
])";

// The id comes back in the answer, so callers pick distinct ids to match a reply to its request.
json call_echo(int id, const json& arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", "echo"}, {"arguments", arguments}}}};
}

class PipeServerTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kt-pipe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        env_.set("XDG_RUNTIME_DIR", dir_.string());
        bridge_ = editor::new_editor_bridge_state();
        page_ = editor_test::ScriptedPage::make(bridge_, "page-1");
        // Returning the input as data puts the caller's marker into the answer, which lets the
        // tests see whose call was answered.
        page_->set_script([](const std::string&, const json& input) -> std::optional<json> {
            return json{{"ok", true}, {"data", input}};
        });
        ASSERT_TRUE(page_->register_tools(json::parse(kTools)));
        path_ = platform::local_socket_path(mcp_pipe::pipe_name_for_token(token_)).value();
    }
    // The order matters: the server task is cancelled and waited for before the page is
    // unregistered and the socket's directory removed. task_ is empty if a test never started the
    // server.
    void TearDown() override {
        cancel_.cancel();
        if (task_) task_->wait();
        page_->unregister();  // the registration holds the page, the page the bridge
        fs::remove_all(dir_);
    }

    // A failed assertion here leaves only this helper, with task_ still empty; the calling test
    // carries on.
    void start(mcp_pipe::PipeServerOptions options = {}) {
        auto started = mcp_pipe::start_pipe_server(token_, bridge_, cancel_.child(), options);
        ASSERT_TRUE(started.ok()) << started.error().text;
        task_.emplace(std::move(started).value());
    }

    ScopedEnv env_;
    fs::path dir_, path_;
    std::string token_ = "0b7e1c2a-5d4f-4e3a-9b8c-7d6e5f4a3b2c";
    editor::EditorBridgePtr bridge_;
    std::shared_ptr<editor_test::ScriptedPage> page_;
    // The server gets a child of this token, so cancelling here reaches it.
    rt::CancellationToken cancel_;
    std::optional<mcp_pipe::PipeTask> task_;
};

TEST_F(PipeServerTest, TheListenerExistsWhenStartReturns) {
    start();
    EXPECT_EQ(path_.filename(), "kinetrope-mcp-" + mcp_pipe::pipe_name_for_token(token_).substr(23));
    // Connects once without retrying, so the listener has to be in place already.
    LineClient client(path_);
    EXPECT_TRUE(client.connected());
}

TEST_F(PipeServerTest, SeveralClientsAtOnceGetIndependentSessionsOnTheSamePage) {
    start();
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<LineClient>(path_));
        ASSERT_TRUE(clients.back()->connected());
    }
    // All handshakes and calls in flight together, one thread per client.
    std::vector<std::string> answers(kClients);
    // Each thread writes only its own element of the presized vector, so no lock is needed. A
    // thread that fails leaves its string empty, which the search after the joins reports.
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            auto init = clients[i]->initialize();
            if (!init || !init->contains("result")) return;
            clients[i]->send(call_echo(7, {{"marker", "client-" + std::to_string(i)}}));
            if (auto answer = clients[i]->read_message()) answers[i] = answer->dump();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_NE(answers[i].find("client-" + std::to_string(i)), std::string::npos) << answers[i];
        // No other client's marker may appear. With four clients the markers end in one digit;
        // from eleven on, client-1 would also match inside client-10.
        for (int j = 0; j < kClients; ++j) {
            if (j == i) continue;
            EXPECT_EQ(answers[i].find("client-" + std::to_string(j)), std::string::npos);
        }
    }
    EXPECT_EQ(page_->call_id(kClients - 1).has_value(), true) << "every call reached the one page";

    // The end of one session leaves the others running.
    clients[0]->close();
    clients[1]->send(call_echo(8, {{"marker", "after"}}));
    auto later = clients[1]->read_message();
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)["id"], 8);
    EXPECT_NE(later->dump().find("after"), std::string::npos);
}

TEST_F(PipeServerTest, ASecondStartUnderTheSameNameIsAccessDeniedAndKeepsNothing) {
    start();
    rt::CancellationToken other;
    // Counted after start(), so the running endpoint's own references are part of the baseline.
    const long refs_before = bridge_.use_count();
    auto second = mcp_pipe::start_pipe_server(token_, bridge_, other, {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, EACCES);
    EXPECT_EQ(second.error().text, "Permission denied (os error 13)");
    // The refused start probed the name by connecting, so the first endpoint
    // briefly serves a session of its own; it ends as soon as it sees the hang-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 5 ms for at most 5 s; the expectation below decides the result if the deadline
    // passes first.
    while (bridge_.use_count() != refs_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(bridge_.use_count(), refs_before) << "the bridge reference is released";
    // The first endpoint is untouched.
    LineClient client(path_);
    ASSERT_TRUE(client.connected());
    auto init = client.initialize();
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->contains("result"));
}

TEST_F(PipeServerTest, CancellingEndsTheTaskWithSuccessEndsSessionsAndFreesTheName) {
    start();
    LineClient idle(path_);  // connected, never speaks
    LineClient established(path_);
    ASSERT_TRUE(established.initialize());
    cancel_.cancel();
    auto outcome = task_->wait();
    ASSERT_TRUE(outcome.returned());
    EXPECT_FALSE(outcome.value->has_value()) << "ended by cancellation, not by an error";
    // Drops the finished task, so the checks below see what is left once it is gone.
    task_.reset();
    EXPECT_TRUE(idle.at_end());
    // initialize() has already consumed its answer, so one more line from the server would make
    // this false.
    EXPECT_TRUE(established.at_end());
    // symlink_status looks at the directory entry itself, so even a dangling link left at the path
    // would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
    // The name is free for a new start.
    cancel_ = rt::CancellationToken();
    // Uses the fresh token assigned above, since a child of the cancelled one would not give a
    // running server. TearDown then cancels the new token.
    start();
}

TEST_F(PipeServerTest, AClientThatLeavesAtOnceDoesNotDisturbTheEndpoint) {
    start();
    { LineClient gone(path_); }
    // Each pass sends a fragment with no line end, and the destructor hangs up at the end of the
    // loop body.
    for (int i = 0; i < 3; ++i) {
        LineClient quick(path_);
        quick.send_raw("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ini");  // and away mid-message
    }
    LineClient client(path_);
    auto init = client.initialize();
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->contains("result"));
}

// A flood that used up the descriptors once ended the accept loop, and with it
// the socket door, for good. Accepting waits while descriptors are short.
TEST_F(PipeServerTest, RunningOutOfDescriptorsPausesAcceptingButNeverEndsTheDoor) {
    // The server starts before the shortage, as opening its listener needs a descriptor too.
    start();
    {
        DescriptorExhaustion exhaustion;
        exhaustion.spare_one();
        LineClient waiting(path_);  // takes the last descriptor; the server has none to accept it
        // A Unix socket connect succeeds once the connection is queued on the listener, so this
        // holds before the server accepts it.
        ASSERT_TRUE(waiting.connected());
        // Give the accept loop time to meet the shortage: an ended loop shows
        // as a finished task.
        for (int i = 0; i < 50 && !task_->is_finished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Up to 50 waits of 10 ms, about half a second, have passed by now. Releasing must come
        // before the handshake, which cannot be answered until the server can accept.
        exhaustion.release();
        ASSERT_FALSE(task_->is_finished()) << "the accept loop ended";
        auto init = waiting.initialize();  // served once descriptors are free again
        ASSERT_TRUE(init);
        EXPECT_TRUE(init->contains("result"));
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(path_)));
    // A new connection shows that the loop goes on accepting, beyond the client that was already
    // queued.
    LineClient later(path_);
    auto init = later.initialize();
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->contains("result"));
}

// A ping request padded with blanks to exactly `bytes`, its "\n" included.
std::string ping_line(int id, std::size_t bytes, const char* ending = "\n") {
    std::string head = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"ping\"";
    const std::size_t tail = 1 + std::strlen(ending);  // "}" and the ending
    // For id 4 and 100 bytes the head takes 39 and the tail 2, leaving 59 blanks. bytes must be at
    // least head plus tail, or the unsigned subtraction wraps and the string constructor throws.
    // Blanks before the closing brace are still valid JSON.
    return head + std::string(bytes - head.size() - tail, ' ') + "}" + ending;
}

TEST_F(PipeServerTest, LineOfExactlyTheLimitIsReadAndOneByteMoreIsSkipped) {
    start();
    LineClient client(path_);
    ASSERT_TRUE(client.initialize());
    // This is 16 * 1024 * 1024 and counts the line end, so the longest accepted line has
    // 16,777,215 bytes before its "\n".
    const std::size_t limit = 16'777'216;
    ASSERT_TRUE(client.send_raw(ping_line(1, limit)));
    ASSERT_TRUE(client.send_raw(ping_line(2, limit + 1)));
    ASSERT_TRUE(client.send_raw(ping_line(3, 200, "\r\n")));
    ASSERT_TRUE(client.send_raw("\n\r\n"));  // empty lines are skipped
    ASSERT_TRUE(client.send_raw(ping_line(4, 100)));
    std::vector<json> answers;
    // Four pings went out but three answers are read. Any reply to id 2 would take the second
    // place and fail the check for id 3.
    for (int i = 0; i < 3; ++i) {
        auto m = client.read_message();
        ASSERT_TRUE(m) << "answer " << i;
        answers.push_back(*m);
    }
    EXPECT_EQ(answers[0]["id"], 1);
    EXPECT_EQ(answers[1]["id"], 3) << "the over-long line is dropped without an answer";
    EXPECT_EQ(answers[2]["id"], 4);
    for (const auto& a : answers) EXPECT_TRUE(a.contains("result")) << a.dump();
}

}  // namespace
