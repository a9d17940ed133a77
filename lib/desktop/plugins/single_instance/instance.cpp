/*
 * Lets one process per runtime directory and identifier be the first instance, while later ones
 * hand it their command line over a Unix socket. claim_instance tries a file lock: the winner
 * listens and gets a Receiver, a loser runs send_handover and reports its outcome. A frame is a
 * tag and a length of four bytes each, then the data; one byte comes back as acknowledgement. The
 * receiving side runs as sources on the given GMainContext and shares Receiver::Impl without a
 * lock, so destroying the Receiver must not overlap with its callbacks.
 */
#include "desktop/plugins/single_instance/instance.hpp"

#include "platform/os_error.hpp"
#include "runtime/time.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace desktop::plugins::single_instance {

namespace {

namespace fs = std::filesystem;
using rt::Clock;

constexpr std::size_t kHeaderSize = 8;
constexpr std::uint32_t kMaxFrameData = 1u << 20;  // a command line, generously
constexpr char kAck = 1;

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Lowest byte first whatever the host's order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Needs four readable bytes at p. The unsigned cast keeps a byte such as FF from being
// sign-extended over the others.
std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, not the peer. If they cannot be read, the peer counts
    // as a different user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
    const std::string& s = path.native();
    // An equal length is refused too, because the terminating zero needs room; the memset below
    // supplies that zero.
    if (s.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, s.data(), s.size());
    return true;
}

// Never negative, because poll would take a negative timeout as waiting forever. Less than a whole
// millisecond left rounds down to 0, which callers treat as expired.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// ---- receiver ---------------------------------------------------------------

struct Connection;

}  // namespace

struct Receiver::Impl {
    // Holding this descriptor open is what keeps the claim; closing it lets another process become
    // the first instance.
    int lock_fd = -1;
    int listen_fd = -1;
    fs::path socket_path;
    GMainContext* context = nullptr;
    GSource* listen_source = nullptr;
    GSource* retry_source = nullptr;  // while accepting pauses for descriptors
    HandoverCallback callback;
    std::chrono::milliseconds frame_timeout{10000};
    // These pointers own their connections; drop or the destructor frees them.
    std::vector<Connection*> connections;

    ~Impl();
    void watch_listener();
    void pause_accepting();
    void accept_all();
    void drop(Connection* c);
};

namespace {

struct Connection {
    Receiver::Impl* owner = nullptr;
    int fd = -1;
    std::string buffer;
    GSource* io_source = nullptr;
    GSource* timer = nullptr;
};

// The sources go before the descriptor, so the context never polls a closed or reused number. The
// caller has to take c off the owner's list.
void close_connection(Connection* c) {
    if (c->io_source) {
        g_source_destroy(c->io_source);
        g_source_unref(c->io_source);
    }
    if (c->timer) {
        g_source_destroy(c->timer);
        g_source_unref(c->timer);
    }
    if (c->fd >= 0) close(c->fd);
    delete c;
}

// True when the sender already hung up: it gave up waiting, so the command
// line counts as lost and is not delivered late.
bool sender_gone(int fd) {
    char probe;
    // MSG_PEEK leaves a waiting byte in place. Zero means the peer closed; EAGAIN means it is
    // still connected and silent, as expected while it waits for the acknowledgement.
    const ssize_t n = recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

gboolean on_connection_io(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    char chunk[4096];
    // A frame may arrive in pieces, so bytes collect in the buffer across calls. Running out of
    // input returns and waits for more; leaving the loop by break ends the connection.
    while (true) {
        const ssize_t n = recv(c->fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            c->buffer.append(chunk, static_cast<std::size_t>(n));
            if (c->buffer.size() >= kHeaderSize) {
                const std::uint32_t len = get_u32(c->buffer.data() + 4);
                // The announced length is checked as soon as the header is there, so an oversized
                // frame is not collected first.
                if (len > kMaxFrameData) break;  // drop
                if (c->buffer.size() >= kHeaderSize + len) {
                    const std::uint32_t tag = get_u32(c->buffer.data());
                    const std::string_view data(c->buffer.data() + kHeaderSize, len);
                    auto handover = decode_handover(tag, data);
                    if (sender_gone(c->fd)) break;
                    auto* owner = c->owner;
                    const int fd = c->fd;
                    if (handover && owner->callback) owner->callback(std::move(*handover));
                    // The acknowledgement follows the callback, so the time the callback takes
                    // counts against the sender's timeout. MSG_NOSIGNAL keeps a peer that has just
                    // closed from raising SIGPIPE.
                    send(fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    break;
                }
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n < 0 && errno == EINTR) continue;
        break;  // EOF before a whole frame, or an error
    }
    // drop frees c, so nothing may touch it afterwards.
    c->owner->drop(c);
    return G_SOURCE_CONTINUE;  // the source was destroyed by drop()
}

gboolean on_connection_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->owner->drop(c);
    return G_SOURCE_CONTINUE;
}

gboolean on_listen_io(gint, GIOCondition, gpointer data) {
    static_cast<Receiver::Impl*>(data)->accept_all();
    return G_SOURCE_CONTINUE;
}

void destroy_source(GSource*& source) {
    if (!source) return;
    // Destroying detaches the source from its context, and unref gives up our own reference.
    // Clearing the pointer makes a second call harmless.
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}

}  // namespace

void Receiver::Impl::watch_listener() {
    listen_source = g_unix_fd_source_new(listen_fd, G_IO_IN);
    g_source_set_callback(listen_source, G_SOURCE_FUNC(on_listen_io), this, nullptr);
    g_source_attach(listen_source, context);
}

// The listener stays readable while a connection waits that cannot be taken:
// stop watching it for a moment instead of spinning.
void Receiver::Impl::pause_accepting() {
    // This can run inside the listen source's own callback; GLib holds a reference during
    // dispatch, so the source may be destroyed here.
    destroy_source(listen_source);
    retry_source = g_timeout_source_new(static_cast<guint>(platform::kResourceRetryDelay.count()));
    g_source_set_callback(
        retry_source,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Receiver::Impl*>(data);
            // Only our reference is released here, as G_SOURCE_REMOVE takes the source off the
            // context. The pointer is cleared so that the destructor does not release it again.
            g_source_unref(self->retry_source);
            self->retry_source = nullptr;
            self->watch_listener();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(retry_source, context);
}

void Receiver::Impl::accept_all() {
    while (true) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern this call or a single waiting connection, so the next one is
            // tried.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            // Other errors, among them EAGAIN for an empty queue, just return; the listen source
            // calls again when a connection is waiting.
            if (platform::is_resource_exhaustion(errno)) pause_accepting();
            return;  // nothing more to take now
        }
        if (!peer_is_same_user(fd)) {
            close(fd);
            continue;
        }
        auto* c = new Connection{this, fd, {}, nullptr, nullptr};
        c->io_source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(c->io_source, G_SOURCE_FUNC(on_connection_io), c, nullptr);
        g_source_attach(c->io_source, context);
        // The timer starts at accept and is not renewed by incoming data, so frame_timeout covers
        // the whole frame and a slow trickle of bytes cannot prolong it.
        c->timer = g_timeout_source_new(static_cast<guint>(frame_timeout.count()));
        g_source_set_callback(c->timer, on_connection_timeout, c, nullptr);
        g_source_attach(c->timer, context);
        connections.push_back(c);
    }
}

void Receiver::Impl::drop(Connection* c) {
    // Taken off the list first, so the destructor does not free it a second time.
    std::erase(connections, c);
    close_connection(c);
}

Receiver::Impl::~Impl() {
    // close_connection is called directly because drop would erase from the list during this loop.
    for (auto* c : connections) close_connection(c);
    connections.clear();
    destroy_source(retry_source);
    destroy_source(listen_source);
    // listen_fd is set only after bind and listen succeeded, so a failed claim unlinks nothing
    // here. The file goes while the lock is still held; once it is released, a new first instance
    // could have bound its own socket at this path.
    if (listen_fd >= 0) {
        close(listen_fd);
        unlink(socket_path.c_str());
    }
    if (lock_fd >= 0) close(lock_fd);  // releases the flock
}

Receiver::Receiver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined where Impl is complete, which unique_ptr needs in order to delete it.
Receiver::~Receiver() = default;

const char* describe(HandoverOutcome outcome) {
    switch (outcome) {
        case HandoverOutcome::delivered:
            return "delivered";
        case HandoverOutcome::receiver_not_found:
            return "receiver not found";
        case HandoverOutcome::send_failed:
            return "send failed";
        case HandoverOutcome::timed_out:
            return "timed out";
    }
    return "unknown";
}

// ---- sender -----------------------------------------------------------------

HandoverOutcome send_handover(const fs::path& socket_path, const Handover& own, const InstanceSettings& settings) {
    sockaddr_un addr{};
    // claim_instance refuses the same overlong path, so no receiver can be listening there.
    if (!fill_address(socket_path, addr)) return HandoverOutcome::receiver_not_found;

    // Never a blocking connect: a receiver that is stopped or hung fills its
    // backlog, and a connect beyond it would wait without end. A full backlog
    // (EAGAIN) means a receiver exists; from the first sign of one, the whole
    // hand-over has handover_timeout.
    std::optional<Clock::time_point> deadline;
    int fd = -1;
    for (int misses = 0;;) {
        // Each attempt gets a fresh socket, as the previous one was closed after its failed
        // connect.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return HandoverOutcome::send_failed;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        const int err = errno;
        close(fd);
        fd = -1;
        if (err == EINTR) continue;
        if (err == EAGAIN) {
            if (!deadline) deadline = Clock::now() + settings.handover_timeout;
            const int left = remaining_ms(*deadline);
            if (left == 0) return HandoverOutcome::timed_out;
            std::this_thread::sleep_for(
                std::min<std::chrono::milliseconds>(settings.find_interval, std::chrono::milliseconds(left)));
            continue;
        }
        // The lock holder may not be listening yet, so other connect errors are retried. With
        // find_attempts at 3 there are three tries and two pauses; EINTR and a full backlog do not
        // count as misses.
        if (++misses >= settings.find_attempts) return HandoverOutcome::receiver_not_found;
        std::this_thread::sleep_for(settings.find_interval);
    }
    // A deadline already started by a full backlog keeps running and is not extended.
    if (!deadline) deadline = Clock::now() + settings.handover_timeout;

    // Closes the socket on each return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Our command line goes only to a receiver of this same user.
    if (!peer_is_same_user(fd)) return HandoverOutcome::send_failed;

    const std::string data = encode_handover(own.working_directory, own.arguments);
    if (data.size() > kMaxFrameData) return HandoverOutcome::send_failed;
    std::string frame;
    put_u32(frame, kHandoverTag);
    put_u32(frame, static_cast<std::uint32_t>(data.size()));
    frame += data;

    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A non-blocking send may take only part of the frame; the next pass continues at sent.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = remaining_ms(*deadline);
            if (left == 0) return HandoverOutcome::timed_out;
            // A poll cut short by a signal falls through to another send, and the time left is
            // computed anew.
            if (poll(&p, 1, left) == 0) return HandoverOutcome::timed_out;
            continue;
        }
        return HandoverOutcome::send_failed;
    }
    while (true) {
        pollfd p{fd, POLLIN, 0};
        const int left = remaining_ms(*deadline);
        if (left == 0) return HandoverOutcome::timed_out;
        const int r = poll(&p, 1, left);
        if (r == 0) return HandoverOutcome::timed_out;
        if (r < 0) {
            if (errno == EINTR) continue;
            return HandoverOutcome::send_failed;
        }
        char ack = 0;
        const ssize_t n = recv(fd, &ack, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file without the byte means the receiver dropped the connection unacknowledged,
        // which counts as a failed send.
        return n == 1 && ack == kAck ? HandoverOutcome::delivered : HandoverOutcome::send_failed;
    }
}

// ---- claim ------------------------------------------------------------------

ClaimResult claim_instance(const InstanceSettings& settings, const Handover& own, GMainContext* context,
                           HandoverCallback on_handover) {
    const fs::path& dir = settings.runtime_dir;
    // An empty directory would turn the paths below into ones relative to the working directory.
    if (dir.empty()) return ClaimError{"no runtime directory"};
    const fs::path lock_path = dir / (settings.identifier + "-sim");
    const fs::path socket_path = dir / (settings.identifier + "-siw");

    // O_CLOEXEC keeps programs started later from inheriting the descriptor and with it the lock.
    // O_NOFOLLOW makes the open fail when the name is a symbolic link.
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return ClaimError{"cannot open " + lock_path.string() + ": " + os_error_text(errno)};
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which marks this process as a later
    // instance; other failures are errors. errno is saved because close may change it.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(lock_fd);
        if (err != EWOULDBLOCK) return ClaimError{"cannot lock " + lock_path.string() + ": " + os_error_text(err)};
        return SecondInstance{send_handover(socket_path, own, settings)};
    }

    // From here impl owns lock_fd, so each error return below releases the lock through its
    // destructor.
    auto impl = std::make_unique<Receiver::Impl>();
    impl->lock_fd = lock_fd;
    impl->context = context;
    impl->callback = std::move(on_handover);
    impl->frame_timeout = settings.handover_timeout;

    sockaddr_un addr{};
    if (!fill_address(socket_path, addr)) return ClaimError{"socket path too long: " + socket_path.string()};
    const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return ClaimError{"cannot create socket: " + os_error_text(errno)};
    // Whoever held the lock before us is gone; its socket file is stale.
    unlink(socket_path.c_str());
    // Masking 0177 leaves the socket file at most mode 0600 from the moment bind creates it. The
    // mask applies to the whole process, so it is restored right after bind.
    const mode_t old_mask = umask(0177);
    const int bound = bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bind_err = errno;
    umask(old_mask);
    if (bound != 0 || listen(listen_fd, 16) != 0) {
        const int err = bound != 0 ? bind_err : errno;
        close(listen_fd);
        return ClaimError{"cannot listen on " + socket_path.string() + ": " + os_error_text(err)};
    }
    // Until this point listen_fd was closed by hand on failure; now the destructor closes it and
    // removes the socket file.
    impl->listen_fd = listen_fd;
    impl->socket_path = socket_path;
    impl->watch_listener();
    return FirstInstance{std::make_unique<Receiver>(std::move(impl))};
}

}  // namespace desktop::plugins::single_instance
