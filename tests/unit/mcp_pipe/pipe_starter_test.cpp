/*
 * Starts a pipe endpoint through the starter for one token, tries to start a second one on that
 * token, then connects a client and cancels the task. The calls depend on their order: the first
 * endpoint must still be running for the second start to fail.
 */
#include "mcp_pipe/pipe_starter.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "line_client.hpp"
#include "mcp_pipe/pipe_name.hpp"
#include "scoped_env.hpp"

namespace fs = std::filesystem;

namespace {

// What MCP control gets: a task it stops through the token, and the OS text
// when the name is held.
TEST(PipeStarter, RunsTheEndpointAsAControlTaskAndReportsAHeldNameAsText) {
    char pattern[] = "/tmp/kt-starter-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern names the real directory from here on.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", pattern);
    const std::string token = "5d2f7a4e-1b3c-4d5e-8f90-a1b2c3d4e5f6";
    auto starter = mcp_pipe::pipe_starter();
    rt::CancellationToken cancel;
    auto first = starter(token, editor::new_editor_bridge_state(), cancel.child());
    ASSERT_TRUE(first.ok());

    auto second = starter(token, editor::new_editor_bridge_state(), cancel.child());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Permission denied (os error 13)");

    LineClient client(platform::local_socket_path(mcp_pipe::pipe_name_for_token(token)).value());
    EXPECT_TRUE(client.connected());
    cancel.cancel();
    // Waiting first means the task has finished before the client looks for the end of its
    // connection.
    auto outcome = first->wait();
    EXPECT_TRUE(outcome.returned());
    EXPECT_TRUE(client.at_end());
    fs::remove_all(pattern);
}

}  // namespace
