/*
 * Listens on and connects to Unix-domain stream sockets named by a file path, and hands out only
 * those incoming peers that run under this process's effective user id. Both listen and
 * connect_local turn a path into an address through socket_address, and both use try_connect: the
 * client to reach the listener, listen to find out whether a socket file is still served. listen
 * records the device and inode of the file it bound; the destructor compares them before it
 * removes the file. accept loops until it has a peer that passes the check or an error that ends
 * the wait.
 */
#include "platform/local_socket.hpp"

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/close_on_exec.hpp"
#include "platform/dirs.hpp"

namespace platform {

namespace asio = boost::asio;
using stream = asio::local::stream_protocol;

namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must fit with its terminating zero: with Linux's 108-byte sun_path, 107 bytes pass
    // and 108 give ENAMETOOLONG. An empty path is refused too, since a leading zero byte would
    // mean an abstract address with no file.
    if (text.empty() || text.size() >= sizeof address.sun_path) return OsError::from_errno(ENAMETOOLONG);
    std::memcpy(address.sun_path, text.data(), text.size());
    return address;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Gives up ownership: the destructor then leaves the descriptor open for its new owner.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// errno of a non-blocking connect to `address`, 0 when it connected.
int try_connect(const sockaddr_un& address, int* connected_fd) {
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return errno;
    // Being non-blocking, a full backlog comes back at once as EAGAIN. The errno is copied into
    // the return value before `s` closes, so the close cannot change it.
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    // Without `connected_fd` this is only a probe, and the new connection closes on return.
    if (connected_fd) *connected_fd = s.release();
    return 0;
}

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
};

}  // namespace

struct LocalListener::Impl {
    stream::acceptor acceptor;
    std::filesystem::path path;
    FileIdentity identity;
};

Result<std::filesystem::path> local_socket_path(std::string_view pipe_name) {
    auto dir = runtime_dir();
    if (!dir) return std::move(dir).error();
    // Only what follows the last backslash names the socket: `\\.\pipe\demo` gives "demo", and a
    // name without a backslash is used whole.
    const auto slash = pipe_name.rfind('\\');
    std::string_view leaf = slash == std::string_view::npos ? pipe_name : pipe_name.substr(slash + 1);
    // The leaf must be a single file name, or the result would point outside the runtime directory
    // or at the directory itself.
    if (leaf.empty() || leaf.find('/') != std::string_view::npos || leaf == "." || leaf == "..")
        return OsError::from_errno(EINVAL);
    return dir.value() / std::string(leaf);
}

LocalListener::LocalListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalListener::LocalListener(LocalListener&&) noexcept = default;
LocalListener& LocalListener::operator=(LocalListener&&) noexcept = default;

LocalListener::~LocalListener() {
    if (!impl_) return;
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    // Remove the file only while it is still ours: a later listener may have
    // replaced it after we stopped listening.
    struct stat st {};
    if (::lstat(impl_->path.c_str(), &st) == 0 && st.st_dev == impl_->identity.dev && st.st_ino == impl_->identity.ino)
        ::unlink(impl_->path.c_str());
}

const std::filesystem::path& LocalListener::path() const { return impl_->path; }

Result<LocalListener> LocalListener::listen(const std::filesystem::path& path, const asio::any_io_executor& executor) {
    auto address = socket_address(path);
    if (!address) return std::move(address).error();
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd < 0) return OsError::last();
    // Two starts at once must not both take a stale file for theirs: the check,
    // the removal and the listen happen under a lock beside the socket. Held
    // only for these few steps; released when `lock` closes.
    Fd lock(::open((path.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd >= 0) ::flock(lock.fd, LOCK_EX);

    // bind does not replace an existing file, so a stale one is removed and the bind tried again.
    // Attempts 0 to 2 may go on after EADDRINUSE; a fourth failure is returned.
    for (int attempt = 0;; ++attempt) {
        if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) == 0) break;
        if (errno != EADDRINUSE || attempt >= 3) return OsError::last();
        const int probe = try_connect(address.value(), nullptr);
        // EAGAIN means a full backlog, which also proves that a listener is there.
        if (probe == 0 || probe == EAGAIN) return OsError::from_errno(EACCES);  // someone is listening
        if (probe == ENOENT) continue;                                          // vanished meanwhile
        if (probe != ECONNREFUSED) return OsError::from_errno(probe);
        // A socket file nobody listens on: left over from an ended process.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // Connecting to a file that is not a socket is refused as well, so the type is checked
        // before the unlink and an ordinary file at this path is kept.
        if (!S_ISSOCK(st.st_mode)) return OsError::from_errno(EADDRINUSE);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsError::last();
    }
    // Restrict the file before listening: until listen() every connect is refused,
    // so there is no moment in which another user could get in.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(s.fd, SOMAXCONN) != 0) {
        // Saved first, because the unlink may overwrite errno.
        OsError error = OsError::last();
        ::unlink(path.c_str());
        return error;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        OsError error = OsError::last();
        return error;
    }
    auto impl = std::make_unique<Impl>(Impl{stream::acceptor(executor), path, {st.st_dev, st.st_ino}});
    boost::system::error_code ec;
    // The acceptor owns the descriptor only once assign succeeds. Until then `s` keeps it and
    // closes it on the error return, which is why release() comes after the check.
    impl->acceptor.assign(stream(), s.fd, ec);
    if (ec) {
        ::unlink(path.c_str());
        return OsError::from_errno(ec.value());
    }
    s.release();
    return LocalListener(std::move(impl));
}

asio::awaitable<Result<LocalSocket>> LocalListener::accept(asio::any_io_executor peer_executor) {
    if (!peer_executor) peer_executor = impl_->acceptor.get_executor();
    for (;;) {
        auto [ec, peer] = co_await accept_close_on_exec(impl_->acceptor, peer_executor);
        if (ec == asio::error::operation_aborted) co_return OsError::from_errno(ECANCELED);
        if (ec) {
            // A peer that vanished before we took it is not the listener's failure.
            if (ec.value() == ECONNABORTED || ec.value() == EPROTO) continue;
            // Other errors end the accept; a shortage falls through to the pause, without which
            // the loop would spin on the same waiting connection.
            if (!is_resource_exhaustion(ec.value())) co_return OsError::from_errno(ec.value());
            // Out of descriptors: the connection waits in the backlog until
            // some are free again.
            asio::steady_timer pause(impl_->acceptor.get_executor(), kResourceRetryDelay);
            auto [waited] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            // A cancelled pause ends the call with ECANCELED, just as a cancelled accept does.
            if (waited) co_return OsError::from_errno(ECANCELED);
            continue;
        }
        auto uid = peer_uid(peer);
        // A peer of another user, or one whose credentials cannot be read, is closed below and the
        // loop goes on, so the caller never sees it.
        if (uid && uid.value() == static_cast<unsigned>(::geteuid())) co_return std::move(peer);
        boost::system::error_code ignored;
        peer.close(ignored);
    }
}

Result<unsigned> peer_uid(LocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // For a connected Unix socket the kernel reports the credentials recorded when the connection
    // was made, not ones the peer sends.
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return OsError::last();
    return static_cast<unsigned>(credentials.uid);
}

ConnectOutcome connect_local(const std::filesystem::path& path, const asio::any_io_executor& executor) {
    ConnectOutcome outcome;
    auto address = socket_address(path);
    if (!address) {
        outcome.error = {ConnectFailure::other, std::move(address).error()};
        return outcome;
    }
    int fd = -1;
    const int err = try_connect(address.value(), &fd);
    if (err != 0) {
        // A missing file and a file nobody listens on both mean that no server is running; a full
        // backlog means one is, but has no room yet.
        const ConnectFailure kind = err == EAGAIN                            ? ConnectFailure::busy
                                    : (err == ENOENT || err == ECONNREFUSED) ? ConnectFailure::not_found
                                                                             : ConnectFailure::other;
        outcome.error = {kind, OsError::from_errno(err)};
        return outcome;
    }
    auto socket = std::make_unique<LocalSocket>(executor);
    boost::system::error_code ec;
    // As in listen, ownership passes only on success, so the error path closes `fd` itself.
    socket->assign(stream(), fd, ec);
    if (ec) {
        ::close(fd);
        outcome.error = {ConnectFailure::other, OsError::from_errno(ec.value())};
        return outcome;
    }
    outcome.socket = std::move(socket);
    return outcome;
}

}  // namespace platform
