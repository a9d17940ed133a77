/*
 * Wraps file descriptors as asynchronous byte readers and writers, choosing the method by what the
 * descriptor refers to. Pipes and sockets are driven by the Asio reactor. For other kinds, reads
 * run on a helper thread that relays into a socket pair, and writes block the calling thread.
 * Results share one convention: a byte count with no error, where a read of zero bytes means end
 * of input, or zero with an OsError. The reader and writer objects take over the descriptor they
 * are given, so the standard streams are duplicated first.
 */
#include "platform/std_streams.hpp"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace asio = boost::asio;

namespace {

// Regular files must not reach the reactor, because epoll refuses them. A descriptor that fstat
// rejects also yields false, so the fallback classes take it and its error surfaces on the first
// read or write.
bool reactor_capable(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// End of file becomes a successful count of zero, and a cancelled operation is reported as
// ECANCELED. With an error the count is dropped.
IoOutcome from_error_code(const boost::system::error_code& ec, std::size_t n) {
    if (!ec) return {n, std::nullopt};
    if (ec == asio::error::eof) return {0, std::nullopt};
    if (ec == asio::error::operation_aborted) return {0, OsError::from_errno(ECANCELED)};
    return {0, OsError::from_errno(ec.value())};
}

class ReactorReader final : public ByteReader {
public:
    // The stream descriptor owns fd from here on and closes it when the reader is destroyed.
    ReactorReader(int fd, const asio::any_io_executor& ex) : d_(ex, fd) {}
    asio::awaitable<IoOutcome> read_some(std::span<char> buffer) override {
        auto [ec, n] = co_await d_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                   asio::as_tuple(asio::use_awaitable));
        co_return from_error_code(ec, n);
    }

private:
    asio::posix::stream_descriptor d_;
};

class ReactorWriter final : public ByteWriter {
public:
    ReactorWriter(int fd, const asio::any_io_executor& ex) : d_(ex, fd) {}
    asio::awaitable<IoOutcome> write_some(std::span<const char> data) override {
        auto [ec, n] =
            co_await d_.async_write_some(asio::buffer(data.data(), data.size()), asio::as_tuple(asio::use_awaitable));
        co_return from_error_code(ec, n);
    }
    // Nothing is buffered in this class, so there is nothing to push out.
    asio::awaitable<std::optional<OsError>> flush() override { co_return std::nullopt; }

private:
    asio::posix::stream_descriptor d_;
};

// Blocking reads on a detached thread of their own, relayed through a socket
// pair whose other end the reactor drives: a pending read is then cancellable
// like any other, and what the thread reads meanwhile waits in the pair.
class ThreadReader final : public ByteReader {
public:
    ThreadReader(int fd, const asio::any_io_executor& ex)
        : source_error_(std::make_shared<std::atomic<int>>(0)), pair_(ex) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            // A constructor cannot return the failure, so it is kept for read_some to report. fd
            // is closed here too, since ownership passed to this object even though no thread will
            // use it.
            setup_error_ = OsError::last();
            ::close(fd);
            return;
        }
        boost::system::error_code ec;
        pair_.assign(asio::local::stream_protocol(), ends[0], ec);
        if (ec) {
            setup_error_ = OsError::from_errno(ec.value());
            ::close(ends[0]);
            ::close(ends[1]);
            ::close(fd);
            return;
        }
        // The thread may still sit in a blocking read after this reader is destroyed, so it gets
        // its own share of the error slot and touches no member of the object. From here it alone
        // closes fd and ends[1].
        std::thread([fd, out = ends[1], error = source_error_] { pump(fd, out, *error); }).detach();
    }

    asio::awaitable<IoOutcome> read_some(std::span<char> buffer) override {
        if (setup_error_) co_return IoOutcome{0, setup_error_};
        auto [ec, n] = co_await pair_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                      asio::as_tuple(asio::use_awaitable));
        // The pair reports end of file once the pump has closed its end, which happens after both
        // a real end of input and a failed read. The error slot tells the two apart.
        if (ec == asio::error::eof) {
            if (int e = source_error_->load()) co_return IoOutcome{0, OsError::from_errno(e)};
            co_return IoOutcome{};
        }
        co_return from_error_code(ec, n);
    }

private:
    static void pump(int fd, int out, std::atomic<int>& error) {
        std::vector<char> chunk(65536);
        for (;;) {
            ssize_t n;
            do {
                n = ::read(fd, chunk.data(), chunk.size());
            } while (n < 0 && errno == EINTR);
            // Stored before the socket is closed below, so whoever sees end of file on the pair
            // also sees the error.
            if (n < 0) error.store(errno);
            if (n <= 0) break;
            ssize_t done = 0;
            // send blocks while the pair is full, which holds back further reads from the source
            // until the consumer catches up.
            while (done < n) {
                // MSG_NOSIGNAL: a reader that is gone must not raise SIGPIPE.
                ssize_t w = ::send(out, chunk.data() + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR) continue;
                // Leaves both loops at once. A destroyed reader shows up here as a failed send, so
                // the thread ends after its next chunk rather than at the moment of destruction.
                if (w <= 0) goto finished;
                done += w;
            }
        }
    finished:
        ::close(out);
        ::close(fd);
    }

    std::shared_ptr<std::atomic<int>> source_error_;
    asio::local::stream_protocol::socket pair_;
    std::optional<OsError> setup_error_;
};

// Writes complete inside the coroutine without suspending, so a slow target holds up the thread
// that runs the executor. The descriptor is closed with the object.
class BlockingWriter final : public ByteWriter {
public:
    explicit BlockingWriter(int fd) : fd_(fd) {}
    ~BlockingWriter() override { ::close(fd_); }
    asio::awaitable<IoOutcome> write_some(std::span<const char> data) override {
        ssize_t n;
        do {
            n = ::write(fd_, data.data(), data.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) co_return IoOutcome{0, OsError::last()};
        // The count may be smaller than data.size(); the caller has to send the remainder.
        co_return IoOutcome{static_cast<std::size_t>(n), std::nullopt};
    }
    asio::awaitable<std::optional<OsError>> flush() override { co_return std::nullopt; }

private:
    int fd_;
};

}  // namespace

// Ownership of fd passes to the returned reader, which closes it.
std::unique_ptr<ByteReader> fd_reader(int fd, const asio::any_io_executor& executor) {
    if (reactor_capable(fd)) return std::make_unique<ReactorReader>(fd, executor);
    return std::make_unique<ThreadReader>(fd, executor);
}

std::unique_ptr<ByteWriter> fd_writer(int fd, const asio::any_io_executor& executor) {
    if (reactor_capable(fd)) return std::make_unique<ReactorWriter>(fd, executor);
    return std::make_unique<BlockingWriter>(fd);
}

// The lower bound of 3 keeps the copy out of the standard stream numbers even when one of them is
// closed. Returns -1 on failure.
int duplicate_close_on_exec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

bool is_reactor_capable(int fd) { return reactor_capable(fd); }

bool is_pipe(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

namespace {

// Repeats a system call only when a signal interrupted it. EAGAIN on a non-blocking descriptor is
// returned as an error, so the caller decides when to try again.
template <class Step>
IoOutcome step_outcome(Step step) {
    for (;;) {
        const ssize_t n = step();
        if (n >= 0) return IoOutcome{static_cast<std::size_t>(n), std::nullopt};
        if (errno != EINTR) return IoOutcome{0, OsError::last()};
    }
}

}  // namespace

// One of the two descriptors must be a pipe, as splice requires. A count below max is normal, and
// zero means the source has ended.
IoOutcome splice_now(int from, int to, std::size_t max) {
    return step_outcome([&] { return ::splice(from, nullptr, to, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK); });
}

IoOutcome read_now(int fd, std::span<char> buffer) {
    return step_outcome([&] { return ::read(fd, buffer.data(), buffer.size()); });
}

IoOutcome write_now(int fd, std::span<const char> data) {
    return step_outcome([&] { return ::write(fd, data.data(), data.size()); });
}

// Working on a duplicate lets the reader close its descriptor while descriptor 0 stays open for
// the rest of the process.
std::unique_ptr<ByteReader> standard_input(const asio::any_io_executor& executor) {
    return fd_reader(duplicate_close_on_exec(STDIN_FILENO), executor);
}

std::unique_ptr<ByteWriter> standard_output(const asio::any_io_executor& executor) {
    return fd_writer(duplicate_close_on_exec(STDOUT_FILENO), executor);
}

}  // namespace platform
