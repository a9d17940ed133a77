#pragma once
// Asio sockets that never outlive an exec. Asio opens and accepts its sockets
// without close-on-exec on Linux, so every listening socket and connection
// would leak into each program the process starts (the web view's helper
// processes) and into the image a restart re-executes. These open and accept
// with SOCK_CLOEXEC in the same call, so no fork elsewhere can catch one in
// between.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace platform {

// A socket descriptor opened close-on-exec (for libraries that open their
// own, such as libcurl); -1 with errno set on failure.
inline int open_socket_close_on_exec(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

// Opens `socket` (an acceptor or a socket) for `protocol`, close-on-exec and
// non-blocking; like Asio's open(protocol, ec).
template <class Socket, class Protocol>
void open_close_on_exec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
}

// The next connection on `acceptor`, close-on-exec, as a socket on `executor`;
// like Asio's async_accept(executor) with as_tuple. Honours per-operation
// cancellation (operation_aborted).
template <class Protocol, class AcceptorExecutor, class Executor>
boost::asio::awaitable<std::tuple<boost::system::error_code, typename Protocol::socket>> accept_close_on_exec(
    boost::asio::basic_socket_acceptor<Protocol, AcceptorExecutor>& acceptor, const Executor& executor) {
    namespace asio = boost::asio;
    typename Protocol::socket peer(executor);
    for (;;) {
        auto [ec] = co_await acceptor.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::make_tuple(ec, std::move(peer));
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;  // taken by another waiter
            co_return std::make_tuple(boost::system::error_code(errno, boost::system::system_category()),
                                      std::move(peer));
        }
        boost::system::error_code assigned;
        peer.assign(acceptor.local_endpoint(assigned).protocol(), fd, assigned);
        if (assigned) ::close(fd);
        co_return std::make_tuple(assigned, std::move(peer));
    }
}

}  // namespace platform
