#pragma once
// The process's standard input and output as asynchronous byte streams.
//
// Pipes and sockets are driven by the reactor. Anything else (a regular file, a
// terminal, /dev/null) is read on a detached thread of its own and written
// synchronously, so a pending read never holds up other work and the file
// description shared with the parent is never switched to non-blocking mode.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/os_error.hpp"

namespace platform {

// size 0 without an error: the end of the stream.
struct IoOutcome {
    std::size_t size = 0;
    std::optional<OsError> error;
};

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads 1..buffer.size() bytes; retries interrupted reads. Honours
    // per-operation cancellation (then fails with ECANCELED).
    virtual boost::asio::awaitable<IoOutcome> read_some(std::span<char> buffer) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // Writes 0..data.size() bytes; retries interrupted writes.
    virtual boost::asio::awaitable<IoOutcome> write_some(std::span<const char> data) = 0;
    // Pushes out anything held back; nullopt on success.
    virtual boost::asio::awaitable<std::optional<OsError>> flush() = 0;
};

// A close-on-exec duplicate of `fd`, numbered 3 or above (never one of the
// standard three); -1 with errno on failure.
int duplicate_close_on_exec(int fd);

// Single non-blocking steps on a descriptor, for relays that wait with the
// reactor themselves; EINTR is retried, EAGAIN comes back as an error.
// Whether `fd` is a pipe.
bool is_pipe(int fd);
// Whether `fd` is a pipe or a socket (what the reactor can wait on).
bool is_reactor_capable(int fd);
// Up to `max` bytes moved from `from` to `to` inside the kernel (one of the
// two must be a pipe); size 0 without an error: the end of `from`.
IoOutcome splice_now(int from, int to, std::size_t max);
IoOutcome read_now(int fd, std::span<char> buffer);
IoOutcome write_now(int fd, std::span<const char> data);

// Readers/writers over duplicates of descriptors 0 and 1.
std::unique_ptr<ByteReader> standard_input(const boost::asio::any_io_executor& executor);
std::unique_ptr<ByteWriter> standard_output(const boost::asio::any_io_executor& executor);

// The same over any descriptor (taken over: closed with the object).
std::unique_ptr<ByteReader> fd_reader(int fd, const boost::asio::any_io_executor& executor);
std::unique_ptr<ByteWriter> fd_writer(int fd, const boost::asio::any_io_executor& executor);

}  // namespace platform
