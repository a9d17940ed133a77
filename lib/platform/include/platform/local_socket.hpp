#pragma once
// Per-user local stream sockets (Unix domain) standing in for named pipes.
//
// A listener lives at a path in the runtime directory with mode 0600; every
// accepted peer's uid is checked (SO_PEERCRED) and peers of other users are
// closed at once. A live listener on the path makes a second listen fail with
// EACCES; a stale socket file without a listener is replaced.
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/os_error.hpp"

namespace platform {

using LocalSocket = boost::asio::local::stream_protocol::socket;

// The socket path for a pipe-style name: the text after its last backslash
// (the whole name if it has none), inside runtime_dir().
Result<std::filesystem::path> local_socket_path(std::string_view pipe_name);

class LocalListener {
public:
    // Binds and listens at `path`. No other user can connect at any moment:
    // the file gets mode 0600 before the socket listens.
    static Result<LocalListener> listen(const std::filesystem::path& path,
                                        const boost::asio::any_io_executor& executor);

    LocalListener(LocalListener&&) noexcept;
    LocalListener& operator=(LocalListener&&) noexcept;
    // Closes the socket and removes its file if the file is still this listener's.
    ~LocalListener();

    // The next connection from a peer running as this user, close-on-exec.
    // Honours per-operation cancellation (the error is then ECANCELED). Peers
    // of other users are closed and the wait goes on; so does it, after a
    // pause, while descriptors or memory run short.
    // The peer's socket is driven by `peer_executor` when one is given (else
    // by the listener's).
    boost::asio::awaitable<Result<LocalSocket>> accept(boost::asio::any_io_executor peer_executor = {});

    const std::filesystem::path& path() const;

    struct Impl;

private:
    explicit LocalListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Why a client connect failed, in the terms of the proxy's retry rules.
enum class ConnectFailure {
    busy,       // the listener's backlog is full (EAGAIN): try again shortly
    not_found,  // no socket file or no listener (ENOENT, ECONNREFUSED)
    other,
};

struct ConnectError {
    ConnectFailure kind;
    OsError error;
};

// Connects without blocking; the connection or why not.
struct ConnectOutcome {
    std::unique_ptr<LocalSocket> socket;  // set on success
    ConnectError error{ConnectFailure::other, {}};
    bool ok() const { return socket != nullptr; }
};
ConnectOutcome connect_local(const std::filesystem::path& path, const boost::asio::any_io_executor& executor);

// The uid of the connected peer, or the getsockopt error.
Result<unsigned> peer_uid(LocalSocket& socket);

}  // namespace platform
