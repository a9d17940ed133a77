/*
 * Exercises the Unix socket listener and connector against real socket files. The fixture gives
 * each test its own directory, socket path and io_context. connect_local returns its outcome
 * directly, while accept is a coroutine that advances only while io_ runs, so tests that need the
 * accepted side spawn it first, connect, and then run the loop or leave that to a second thread.
 * States that the listener would not produce itself, such as a dead socket file or a full queue,
 * are built with plain socket calls.
 */
#include "platform/local_socket.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scoped_env.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

class LocalSocketTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kt-sock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ / "kinetrope-mcp-test";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A socket file left behind by a listener that ended without removing it.
    void leave_stale_socket() {
        // A plain close does not unlink the path of a bound socket, so the file stays behind with
        // nobody listening on it.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }

    // Listeners and clients are locals of the test bodies, so they are gone before this context,
    // whose executor they were given.
    asio::io_context io_;
    fs::path dir_, path_;
};

TEST_F(LocalSocketTest, PathIsTheLastBackslashPartInTheRuntimeDir) {
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir_.string());
    struct Case {
        std::string name;
        std::optional<std::string> leaf;
    };
    // The part after the last backslash is the file name, and a name without one is kept whole. An
    // empty part, a .. or a slash is refused, as the result would not be a file directly in the
    // runtime directory.
    const Case cases[] = {
        {R"(\\.\pipe\kinetrope-mcp-abc)", "kinetrope-mcp-abc"},
        {"plain-name", "plain-name"},
        {R"(\\.\pipe\)", std::nullopt},
        {R"(\\.\pipe\..)", std::nullopt},
        {R"(\\.\pipe\a/b)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = platform::local_socket_path(c.name);
        if (c.leaf) {
            ASSERT_TRUE(p.ok()) << c.name;
            EXPECT_EQ(p.value(), dir_ / *c.leaf);
        } else {
            EXPECT_FALSE(p.ok()) << c.name;
        }
    }
}

TEST_F(LocalSocketTest, ListensWithMode0600AndAcceptsThisUser) {
    auto listener = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Linux asks for write permission on the socket file when connecting, so 0600 shuts out other
    // ordinary users.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto accepted = asio::co_spawn(io_, listener.value().accept(), asio::use_future);
    auto client = platform::connect_local(path_, io_.get_executor());
    ASSERT_TRUE(client.ok()) << client.error.error.text;
    // Returns once the accept has finished and no work is left, so get() does not block.
    io_.run();
    auto peer = accepted.get();
    ASSERT_TRUE(peer.ok()) << peer.error().text;
    auto uid = platform::peer_uid(peer.value());
    ASSERT_TRUE(uid.ok());
    // Both ends belong to this process, so the peer's uid must be our own.
    EXPECT_EQ(uid.value(), ::geteuid());
}

TEST_F(LocalSocketTest, ALiveListenerMakesASecondListenAccessDenied) {
    auto first = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(first.ok());
    auto second = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_FALSE(second.ok());
    // A name in live use gives EACCES, while a file that is no socket gives EADDRINUSE further
    // down, so callers can tell the two apart.
    EXPECT_EQ(second.error().code, EACCES);
    EXPECT_EQ(second.error().text, "Permission denied (os error 13)");
    // The first still serves.
    EXPECT_TRUE(platform::connect_local(path_, io_.get_executor()).ok());
}

TEST_F(LocalSocketTest, AStaleSocketFileIsReplaced) {
    leave_stale_socket();
    auto before = platform::connect_local(path_, io_.get_executor());
    ASSERT_FALSE(before.ok());
    // A dead socket file counts as not_found just as a missing one does; only the errno differs,
    // ECONNREFUSED here and ENOENT for no file.
    EXPECT_EQ(before.error.kind, platform::ConnectFailure::not_found);
    EXPECT_EQ(before.error.error.code, ECONNREFUSED);

    auto listener = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(listener.ok()) << listener.error().text;
    // The same path that refused a moment ago now connects, so the dead file has really been
    // replaced.
    EXPECT_TRUE(platform::connect_local(path_, io_.get_executor()).ok());
}

TEST_F(LocalSocketTest, AFileThatIsNotASocketIsLeftAlone) {
    {
        FILE* f = std::fopen(path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    auto listener = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error().code, EADDRINUSE);
    // Only sockets may be replaced. Another kind of file could be somebody's data, so it must
    // survive the failed listen.
    EXPECT_TRUE(fs::is_regular_file(path_));
}

TEST_F(LocalSocketTest, ClosingRemovesTheFileButNotAReplacement) {
    {
        auto listener = platform::LocalListener::listen(path_, io_.get_executor());
        ASSERT_TRUE(listener.ok());
    }
    // symlink_status looks at the name itself, so even a dangling link left here would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));

    auto old_listener = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(old_listener.ok());
    // Someone removes our file and listens anew under the name.
    fs::remove(path_);
    // This works only because the file was removed first; with it in place, the old listener still
    // answers and the call would fail with EACCES.
    auto replacement = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(replacement.ok());
    { auto gone = std::move(old_listener); }
    // The old listener has ended by now, but the path names the replacement's socket. Had it been
    // unlinked by name alone, this connect would fail.
    EXPECT_TRUE(platform::connect_local(path_, io_.get_executor()).ok());
}

TEST_F(LocalSocketTest, ConnectFailuresMapToTheRetryCases) {
    auto missing = platform::connect_local(path_, io_.get_executor());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error.kind, platform::ConnectFailure::not_found);
    EXPECT_EQ(missing.error.error.code, ENOENT);

    // A listener whose queue is full answers EAGAIN: the "busy" case.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Linux still queues a connection with a backlog of 0, hence the loop below. Nobody accepts,
    // so the queue soon fills.
    ASSERT_EQ(::listen(fd, 0), 0);
    std::vector<platform::ConnectOutcome> held;
    platform::ConnectOutcome last;
    // The bound of 16 only keeps the loop finite; the first refusal ends it and stays in last for
    // the checks.
    for (int i = 0; i < 16; ++i) {
        last = platform::connect_local(path_, io_.get_executor());
        if (!last.ok()) break;
        held.push_back(std::move(last));
    }
    ASSERT_FALSE(last.ok());
    EXPECT_EQ(last.error.kind, platform::ConnectFailure::busy);
    EXPECT_EQ(last.error.error.code, EAGAIN);
    ::close(fd);

    // On Linux sun_path holds 108 bytes, so a name of 200 characters does not fit. That is neither
    // missing nor busy and falls to other.
    auto too_long = platform::connect_local(dir_ / std::string(200, 'x'), io_.get_executor());
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error.kind, platform::ConnectFailure::other);
}

TEST_F(LocalSocketTest, PeersOfAnotherUserAreClosedAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another uid (setpriv)";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    auto listener = platform::LocalListener::listen(path_, io_.get_executor());
    ASSERT_TRUE(listener.ok());
    // Open the way so the kernel lets the other user connect; only the peer
    // check is left to refuse it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The directory was made 0700 and the socket 0600; either alone would stop uid 65534 before
    // the peer check is reached.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);

    auto accepted = asio::co_spawn(io_, listener.value().accept(), asio::use_future);
    // std::system blocks this thread, so another one must run the accept that closes the foreign
    // connection while the probe waits.
    std::thread io_thread([&] { io_.run(); });

    const std::string command = std::string("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ") +
                                KT_PEER_PROBE + " " + path_.string();
    const int status = std::system(command.c_str());
    // A command ended by a signal has no exit status to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection should be closed unanswered";
    // A wait of zero only asks whether the future is ready. The one accept() call must still be
    // pending, having gone on after the refused peer.
    EXPECT_EQ(accepted.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other user's connection must not be handed out";

    // A peer of our own user is still accepted afterwards.
    auto mine = platform::connect_local(path_, io_.get_executor());
    ASSERT_TRUE(mine.ok());
    // Blocks until the io thread delivers the peer. The loop then has no work left, so run()
    // returns and the join can end.
    auto peer = accepted.get();
    io_thread.join();
    ASSERT_TRUE(peer.ok());
    EXPECT_EQ(platform::peer_uid(peer.value()).value(), ::geteuid());
}

}  // namespace
