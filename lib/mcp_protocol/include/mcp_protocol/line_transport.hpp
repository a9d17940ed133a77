#pragma once
// The line-delimited transport (stdio framing) over any byte stream: one
// compact JSON-RPC message per line ended by "\n". A line may hold at most
// `max_line_bytes` counted with its "\n"; a longer one is skipped up to its
// "\n" and the session goes on. One "\r" before the "\n" is removed and empty
// lines are skipped. Written messages never interleave. A line holding a JSON
// array is a batch, answered only in 2025-03-26 conversations (batch.hpp).
//
// A session runs until the stream ends, a read or write fails, the client
// stops reading its answers, or its cancellation token fires; requests still
// running then are dropped.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mcp_protocol/handler.hpp"
#include "platform/std_streams.hpp"
#include "runtime/cancellation.hpp"
#include "runtime/task.hpp"

namespace mcp_protocol {

inline constexpr std::size_t kMaxLineBytes = 16'777'216;
// Answers waiting for a client that does not read: past this many bytes
// (beyond the one answer always let through) the session ends.
inline constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;
// A client must take each slice of an answer within the write deadline (the
// session ends between one and two deadlines after the client stopped).
inline constexpr std::size_t kWriteSliceBytes = 1024 * 1024;
inline constexpr std::chrono::milliseconds kWriteIdle{std::chrono::seconds(30)};

// A full-duplex byte stream, type-erased so the transport compiles once.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Bytes read (at least one), or 0 at end of stream; throws on a failure.
    virtual boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) = 0;
    // Writes everything; throws on a failure.
    virtual boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) = 0;
    // Writes what the stream takes now without waiting: the bytes written
    // from the front of `buffers`, 0 when it takes nothing now, on a failure
    // (which write_all then reports) or when it cannot tell (the default).
    virtual std::size_t try_write(std::span<const boost::asio::const_buffer> buffers) {
        (void)buffers;
        return 0;
    }
    virtual void close() = 0;
};

// Reads from one Asio stream (socket, stream_descriptor, ...) and writes to
// another; by default to the same one.
template <typename In, typename Out = In&>
class AsioByteStream final : public ByteStream {
public:
    explicit AsioByteStream(In stream) requires std::is_reference_v<Out> : in_(std::move(stream)), out_(in_) {}
    AsioByteStream(In in, Out out) requires(!std::is_reference_v<Out>) : in_(std::move(in)), out_(std::move(out)) {}

    boost::asio::awaitable<std::size_t> read_some(boost::asio::mutable_buffer buffer) override {
        boost::system::error_code ec;
        std::size_t n =
            co_await in_.async_read_some(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec == boost::asio::error::eof) co_return 0;
        if (ec) throw boost::system::system_error(ec);
        co_return n;
    }
    boost::asio::awaitable<void> write_all(boost::asio::const_buffer buffer) override {
        co_await boost::asio::async_write(out_, buffer, boost::asio::use_awaitable);
    }
    std::size_t try_write(std::span<const boost::asio::const_buffer> buffers) override {
        boost::system::error_code ec;
        if (!out_.non_blocking()) out_.non_blocking(true, ec);  // a plain write that never waits
        if (ec) return 0;
        const std::size_t n = out_.write_some(buffers, ec);
        return ec ? 0 : n;
    }
    void close() override {
        boost::system::error_code ignored;
        in_.close(ignored);
        if constexpr (!std::is_reference_v<Out>) out_.close(ignored);
    }

private:
    In in_;
    Out out_;
};

template <typename Stream>
std::unique_ptr<ByteStream> make_byte_stream(Stream stream) {
    return std::make_unique<AsioByteStream<Stream>>(std::move(stream));
}

template <typename In, typename Out>
std::unique_ptr<ByteStream> make_byte_stream(In in, Out out) {
    return std::make_unique<AsioByteStream<In, Out>>(std::move(in), std::move(out));
}

// The process's standard input and output, over duplicates of descriptors 0
// and 1 (for servers run as a child process that speaks on its pipes).
inline std::unique_ptr<ByteStream> make_stdio_byte_stream(const boost::asio::any_io_executor& executor) {
    using Descriptor = boost::asio::posix::stream_descriptor;
    return make_byte_stream(Descriptor(executor, platform::duplicate_close_on_exec(STDIN_FILENO)),
                            Descriptor(executor, platform::duplicate_close_on_exec(STDOUT_FILENO)));
}

struct LineSessionOptions {
    std::size_t max_line_bytes = kMaxLineBytes;
    std::size_t max_queued_bytes = kMaxQueuedBytes;
    std::chrono::milliseconds write_idle = kWriteIdle;
};

// slow_reader: the client let answers pile up past the cap, or took nothing
// of one within the write deadline.
enum class LineSessionEnd { end_of_stream, cancelled, io_error, slow_reader };

// A session past its initialisation. Releasing it ends the session.
class RunningLineSession {
public:
    RunningLineSession(RunningLineSession&&) noexcept = default;
    RunningLineSession& operator=(RunningLineSession&&) noexcept = default;
    ~RunningLineSession();

    // Until the session ends.
    boost::asio::awaitable<LineSessionEnd> wait();
    bool is_finished() const;

    // Internal: made by serve_line_session.
    explicit RunningLineSession(rt::TaskHandle<LineSessionEnd> task);

private:
    rt::TaskHandle<LineSessionEnd> task_;
};

struct LineSessionStart {
    // Present when the initialisation succeeded (the first initialize
    // handshake, or the first modern request).
    std::optional<RunningLineSession> session;
    // Why it did not (when `session` is empty).
    LineSessionEnd failure = LineSessionEnd::end_of_stream;
};

// Serves `stream` with `handler` and waits for the initialisation phase,
// which has no time limit; cancelling `cancel` abandons it (and later ends the
// session). The session's own work runs on the shared run time.
boost::asio::awaitable<LineSessionStart> serve_line_session(std::unique_ptr<ByteStream> stream,
                                                            std::shared_ptr<Handler> handler,
                                                            rt::CancellationToken cancel,
                                                            LineSessionOptions options = {});

// serve_line_session, then the wait for the end; for callers that need not
// tell the two apart.
boost::asio::awaitable<LineSessionEnd> run_line_session(std::unique_ptr<ByteStream> stream,
                                                        std::shared_ptr<Handler> handler, rt::CancellationToken cancel,
                                                        LineSessionOptions options = {});

}  // namespace mcp_protocol
