// Sockets opened and accepted through platform never outlive an exec (Asio's
// own open and accept leave them inheritable on Linux).
#include "platform/close_on_exec.hpp"

#include <fcntl.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/local_socket.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExec, TcpListenerAndItsConnections) {
    asio::io_context io;
    tcp::acceptor listener(io);
    boost::system::error_code ec;
    platform::open_close_on_exec(listener, tcp::v4(), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Port 0 lets the kernel pick a free port, which local_endpoint() reports to the client below.
    listener.bind({asio::ip::make_address("127.0.0.1"), 0});
    listener.listen();
    EXPECT_TRUE(closes_on_exec(listener.native_handle()));

    // Starts as an error, so the check after run() fails if the coroutine never stored a result.
    boost::system::error_code accept_ec = asio::error::would_block;
    tcp::socket peer(io);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            std::tie(accept_ec, peer) = co_await platform::accept_close_on_exec(listener, io.get_executor());
        },
        asio::detached);
    tcp::socket client(io);
    // This blocking connect returns before accept has run, because the kernel completes the
    // handshake into the listen queue; run() then finds the connection waiting.
    client.connect(listener.local_endpoint());
    io.run();
    ASSERT_FALSE(accept_ec) << accept_ec.message();
    EXPECT_TRUE(closes_on_exec(peer.native_handle()));
    // Matching ports show that peer is the other end of client and not just some open socket.
    EXPECT_EQ(peer.remote_endpoint().port(), client.local_endpoint().port());
}

TEST(CloseOnExec, LocalListenerAndItsConnections) {
    char pattern[] = "/tmp/kt-cloexec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    asio::io_context io;
    {
        // The inner block ends the listener, the sockets and the future before the directory is
        // removed, and while io still exists.
        auto listener = platform::LocalListener::listen(dir / "s", io.get_executor());
        ASSERT_TRUE(listener.ok()) << listener.error().text;
        // The coroutine makes no progress until io.run(), so the future must not be waited for
        // before that.
        auto accepted = asio::co_spawn(io, listener.value().accept(), asio::use_future);
        auto client = platform::connect_local(dir / "s", io.get_executor());
        ASSERT_TRUE(client.ok());
        io.run();
        auto peer = accepted.get();
        ASSERT_TRUE(peer.ok()) << peer.error().text;
        EXPECT_TRUE(closes_on_exec(peer.value().native_handle()));
        // The connecting side must carry the flag as well, not only the accepted one.
        EXPECT_TRUE(closes_on_exec(client.socket->native_handle()));
    }
    fs::remove_all(dir);
}

}  // namespace
