/*
 * Starts the pipe endpoint through the start_pipe function of mcp_settings() and talks to it over
 * a real Unix socket. The fixture gives each test its own runtime directory, and the socket path
 * is worked out from the token. The tests follow the returned task: it runs while the endpoint
 * serves, ends on cancel or abort, and a name already in use gives an error.
 */
#include "pipe_starter.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "mcp_pipe/pipe_name.hpp"
#include "platform/local_socket.hpp"

namespace app {
namespace {

// Tells whether something is listening at the path; the connection is closed again at once. The
// address is zeroed and one byte is held back from the copy, so the path stays terminated.
bool can_connect(const std::filesystem::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Sends one initialize request over the pipe and reads the first answer line
// (bounded wait); empty when the endpoint never answers.
std::string initialize_over(const std::filesystem::path& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string line;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // The newline ends the message.
        const std::string request =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
            "\n";
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // The answer is read byte by byte, waiting up to 10 seconds for each. The loop ends at the
        // newline, on a time-out or when the other side closes.
        pollfd p{fd, POLLIN, 0};
        char c;
        while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 && recv(fd, &c, 1, 0) == 1) line += c;
    }
    close(fd);
    return line;
}

class PipeStarter : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char templ[] = "/tmp/kt-pipe-starter-XXXXXX";
        dir_ = mkdtemp(templ);
        chmod(dir_.c_str(), 0700);
        // Must be set before a path is worked out or an endpoint started, so that both use this
        // directory.
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The same token gives the same path, which is how a test finds the socket its endpoint
    // opened.
    std::filesystem::path socket_for(const std::string& token) {
        auto path = platform::local_socket_path(mcp_pipe::pipe_name_for_token(token));
        EXPECT_TRUE(path.ok());
        return path.value();
    }

    std::filesystem::path dir_;
};

// MCP control keeps the returned task as the pipe endpoint's: it must run as
// long as the endpoint does, and ending it must end the endpoint.
TEST_F(PipeStarter, TheEndpointTaskFollowsThePipeServer) {
    auto settings = mcp_settings();
    ASSERT_TRUE(settings.start_pipe);
    rt::CancellationToken cancel;
    auto started = settings.start_pipe("token-a", editor::new_editor_bridge_state(), cancel.child());
    ASSERT_TRUE(started.ok()) << started.error();
    auto& task = *started;
    EXPECT_NE(initialize_over(socket_for("token-a")).find(R"("result")"), std::string::npos);
    // A task that only set up the listener and then returned would fail here.
    EXPECT_FALSE(task.is_finished());

    // The endpoint holds a child token, so cancelling the parent reaches it; wait() then returns
    // once the task has ended.
    cancel.cancel();
    task.wait();
    EXPECT_TRUE(task.is_finished());
}

TEST_F(PipeStarter, AbortingTheEndpointTaskClosesThePipe) {
    auto settings = mcp_settings();
    rt::CancellationToken cancel;
    auto started = settings.start_pipe("token-b", editor::new_editor_bridge_state(), cancel.child());
    ASSERT_TRUE(started.ok());
    auto& task = *started;
    // Without this, the final check would also pass for an endpoint that never listened.
    ASSERT_TRUE(can_connect(socket_for("token-b")));
    task.abort();
    task.wait();
    // The accept task is aborted with it; its listener goes once it has ended.
    for (int i = 0; i < 200 && can_connect(socket_for("token-b")); ++i) usleep(10000);
    // The loop above allows up to 200 waits of 10 ms, about 2 seconds, for the listener to go.
    EXPECT_FALSE(can_connect(socket_for("token-b")));
}

TEST_F(PipeStarter, AHeldNameIsAnErrorText) {
    auto settings = mcp_settings();
    rt::CancellationToken cancel;
    auto first = settings.start_pipe("token-c", editor::new_editor_bridge_state(), cancel.child());
    ASSERT_TRUE(first.ok());
    // The first endpoint still holds the name, so the same token must fail here.
    auto second = settings.start_pipe("token-c", editor::new_editor_bridge_state(), cancel.child());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Permission denied (os error 13)");
    // The first endpoint is ended before TearDown removes the directory with its socket.
    cancel.cancel();
    first->wait();
}

}  // namespace
}  // namespace app
